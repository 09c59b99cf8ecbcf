#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

/// The place where one running program of the app keeps the files of its run (sessions, app
/// state, breadcrumbs), so that programs of the app started side by side on one device never take
/// each other's files for the files of a run that ended.
///
/// A DSN's folder has numbered slots: slot 0 is the folder itself, slot n > 0 is "runs/<n>". A
/// program holds its slot by an advisory lock on "runs/<n>.lock", taken at its start and kept for
/// the life of the process: the kernel lets go of it however the process ends (a kill included),
/// so a slot whose lock can be taken belongs to no running program, and the files in it are those
/// of a run that ended. Any thread may call it.
class DozidiRunSlot {
 public:
  /// The most slots one DSN's folder keeps: past that many programs running at once, a program
  /// keeps its run in a folder of its own, "runs/pid-<pid>", held by a lock as a slot is. Once that
  /// program has ended, a later start removes the folder when its run ended in order, and
  /// otherwise takes it as its previous run, as it would a slot's.
  static constexpr int kMaxSlots = 64;

  /// Whether the program can tell an out-of-memory end of the previous run (it tracks them).
  enum class JudgesPreviousRun : bool { No, Yes };

  /// The slot this process holds in `dozidiPath`, claimed on the first call for that folder and
  /// kept from then on. A free slot whose run ended without an orderly end (killed, crashed, its
  /// session still open) is taken first, so that every such end is looked at by the next start
  /// that finds it; but a program that cannot tell an out-of-memory end (the extension host)
  /// leaves a run that was active when it ended to a start that can. Otherwise slot 0 when it is
  /// free, otherwise the lowest free slot. The slot's files are then the previous run of this
  /// start.
  static DozidiRunSlot claim(const std::string& dozidiPath, JudgesPreviousRun judges = JudgesPreviousRun::Yes);
  /// The slot this process holds in `dozidiPath`; none when it claimed none there.
  static std::optional<DozidiRunSlot> held(const std::string& dozidiPath);

  /// The run of another program of the app that ended while it was active, in a slot that this
  /// process holds while it judges that run, so that no other start judges it at the same time.
  /// The slot is let go when the object goes.
  class EndedRun {
   public:
    EndedRun(std::string folder, int index, int lock, pid_t overflowPid = 0)
        : folder_(std::move(folder)), index_(index), lock_(lock), overflowPid_(overflowPid) {}
    EndedRun(EndedRun&& other) noexcept;
    EndedRun& operator=(EndedRun&& other) noexcept;
    ~EndedRun();
    /// The folder of the run's files.
    const std::string& folder() const { return folder_; }
    /// The slot's number; -1 for the folder of a program that found every slot taken.
    int index() const { return index_; }
    /// That program, for a run in a folder of its own; 0 for a numbered slot.
    pid_t overflowPid() const { return overflowPid_; }

   private:
    std::string folder_;
    int index_;
    int lock_;
    pid_t overflowPid_ = 0;
  };
  /// The runs of slots other than its own that the claim in `dozidiPath` found ended while active,
  /// for a start that judges previous runs: any of them may have run out of memory, and each is
  /// told by the first start after it, not by the start that takes its slot some time later. The
  /// runs of programs that found every slot taken are among them, as a slot's would be.
  /// Handed out once; empty for a start that does not judge.
  static std::vector<EndedRun> takeEndedRuns(const std::string& dozidiPath);

  /// Removes the crash recorder's states of the runs that found every slot taken and are over,
  /// "runs/pid-<pid>" in `crashStateFolder` (the crash recorder's data folder): each goes once the
  /// reporter's own folder of that run is gone (its run ended in order and was removed, or was
  /// judged by a start that took it over and has ended in turn) and its program has ended. The
  /// state of a run that a later start is still to judge is kept for that start.
  static void removeEndedOverflowStates(const std::string& dozidiPath, const std::string& crashStateFolder);

  /// The folder of the run's files.
  const std::string& folder() const { return folder_; }
  /// The program whose run the folder of its own holds (this process, or the one whose ended run
  /// this start took over); 0 for a numbered slot.
  pid_t overflowPid() const { return overflowPid_; }
  /// The slot's number; -1 when the run is in a folder of its own: every slot was taken, or this
  /// start took over the folder of such a run that ended without an orderly end.
  int index() const { return index_; }

 private:
  DozidiRunSlot(std::string folder, int index, pid_t overflowPid = 0)
      : folder_(std::move(folder)), index_(index), overflowPid_(overflowPid) {}
  std::string folder_;
  int index_;
  pid_t overflowPid_ = 0;
};
