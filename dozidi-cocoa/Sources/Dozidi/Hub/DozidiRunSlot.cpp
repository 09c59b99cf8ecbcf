#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiRunSlot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashFileUtils.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SystemCalls.h"

namespace {

std::string runsFolder(const std::string& dozidiPath) { return dozidiPath + "/runs"; }

std::string slotFolder(const std::string& dozidiPath, int index) {
  return index == 0 ? dozidiPath : runsFolder(dozidiPath) + "/" + std::to_string(index);
}

/// The slot numbers that have a lock file, and 0.
std::set<int> knownSlots(const std::string& dozidiPath) {
  std::set<int> slots{0};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runsFolder(dozidiPath), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".lock")) continue;
    int index = -1;
    const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size() - 5, index);
    if (failure == std::errc() && end == name.data() + name.size() - 5 && index >= 0 &&
        index < DozidiRunSlot::kMaxSlots)
      slots.insert(index);
  }
  return slots;
}

/// The lock file at `path`, held: an open descriptor, or -1 when another process holds it (or the
/// file cannot be opened).
int tryLockFile(const std::string& path) {
  // Close-on-exec: a program the app starts must not keep the slot after the app has ended.
  const int fd = dozidicrashfu_openLockFile(path.c_str());
  if (fd < 0) return -1;
  if (foundation::retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// The lock of slot `index`, as tryLockFile.
int tryLock(const std::string& dozidiPath, int index) {
  return tryLockFile(runsFolder(dozidiPath) + "/" + std::to_string(index) + ".lock");
}

/// The folder of a run that found every slot taken: "runs/pid-<pid>" of the program that started
/// it, held by the lock "runs/pid-<pid>.lock" for the life of whichever program runs in it.
std::string overflowFolder(const std::string& dozidiPath, pid_t pid) {
  return runsFolder(dozidiPath) + "/pid-" + std::to_string(pid);
}

/// The programs whose overflow folders or locks are in the runs folder `runs`.
std::set<pid_t> knownOverflows(const std::string& runs) {
  std::set<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runs, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("pid-")) continue;
    if (name.ends_with(".lock")) name.resize(name.size() - 5);
    pid_t pid = 0;
    const auto [end, failure] = std::from_chars(name.data() + 4, name.data() + name.size(), pid);
    if (failure == std::errc() && end == name.data() + name.size() && pid > 0) pids.insert(pid);
  }
  return pids;
}

/// The lock of the overflow folder of `pid`, held, when the run in it has ended: an open
/// descriptor, or -1 while a program runs in it. A folder left without a lock (by an earlier
/// version) counts as ended once its program is gone.
int tryLockEndedOverflow(const std::string& dozidiPath, pid_t pid) {
  const std::string path = overflowFolder(dozidiPath, pid) + ".lock";
  const int fd = dozidicrashfu_openLockFile(path.c_str());
  if (fd < 0) return -1;
  struct stat held {};
  struct stat named {};
  const bool locked = foundation::retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
  // A lock file removed by another start between the open and the lock locks nothing.
  const bool current = locked && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                       held.st_ino == named.st_ino && held.st_dev == named.st_dev;
  const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
  if (!current || !gone) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Removes an ended overflow run whose lock `fd` is held, and lets go of the lock.
void removeOverflow(const std::string& dozidiPath, pid_t pid, int fd) {
  std::error_code error;
  std::filesystem::remove_all(overflowFolder(dozidiPath, pid), error);
  ::unlink((overflowFolder(dozidiPath, pid) + ".lock").c_str());
  ::close(fd);
}

/// The app state left in `folder`; none when there is none or it cannot be read.
std::optional<foundation::Dictionary> appStateIn(const std::string& folder) {
  auto data = DozidiFileManager::readOwnFile(folder + "/app.state", DozidiFileManager::kMaxRunFileSize);
  if (!data) return std::nullopt;
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(data->view());
  if (!parsed.ok() || !parsed->dictionary()) return std::nullopt;
  return *parsed->dictionary();
}

/// Whether the run whose files are in `folder` ended without an orderly end: its session is still
/// open, or its app state does not say it was terminated.
bool endedWithoutOrder(const std::string& folder) {
  if (foundation::FileManager::defaultManager().fileExists(folder + "/session.current")) return true;
  const auto state = appStateIn(folder);
  return state && !(*state)["was_terminated"].asBool().value_or(false);
}

/// Whether the run in `folder` may have been ended by the system for its memory (active, never
/// terminated): only a start that tracks such ends can tell.
bool mayHaveRunOutOfMemory(const std::string& folder) {
  const auto state = appStateIn(folder);
  return state && (*state)["is_active"].asBool().value_or(false) && !(*state)["was_terminated"].asBool().value_or(false);
}

/// Looks at the runs of programs that found every slot taken and have ended. One that ended in
/// order leaves nothing to judge and is removed. One that ended without an orderly end is taken by
/// this start as its previous run, as a slot's would be, unless the slot chosen already holds such
/// a run (the slot's goes first), or this start cannot tell an out-of-memory end it may have had.
/// Every other one that ended while active is held for this start to judge, into `ended`, when it
/// judges, as the runs of other slots are; the rest wait for a later start. Returns the program
/// whose folder this start now holds (its lock kept for the life of the process), or 0.
pid_t judgeEndedOverflows(const std::string& dozidiPath, DozidiRunSlot::JudgesPreviousRun judges, bool chosenToJudge,
                          std::vector<DozidiRunSlot::EndedRun>& ended) {
  pid_t adopted = 0;
  for (const pid_t pid : knownOverflows(runsFolder(dozidiPath))) {
    if (pid == ::getpid()) continue;
    const int fd = tryLockEndedOverflow(dozidiPath, pid);
    if (fd < 0) continue;
    const std::string folder = overflowFolder(dozidiPath, pid);
    if (!endedWithoutOrder(folder)) {
      removeOverflow(dozidiPath, pid, fd);
    } else if (adopted == 0 && !chosenToJudge &&
               (judges == DozidiRunSlot::JudgesPreviousRun::Yes || !mayHaveRunOutOfMemory(folder))) {
      adopted = pid;
    } else if (judges == DozidiRunSlot::JudgesPreviousRun::Yes && mayHaveRunOutOfMemory(folder)) {
      ended.emplace_back(folder, -1, fd, pid);
    } else {
      ::close(fd);
    }
  }
  return adopted;
}

std::mutex& claimsLock() {
  static foundation::NeverDestroyed<std::mutex> lock;
  return *lock;
}

/// The slots this process holds, by DSN folder. Never destroyed: the locks live as long as the process.
std::map<std::string, DozidiRunSlot>& claims() {
  static foundation::NeverDestroyed<std::map<std::string, DozidiRunSlot>> held;
  return *held;
}

/// The ended runs found by the claims, by DSN folder, until they are taken.
std::map<std::string, std::vector<DozidiRunSlot::EndedRun>>& endedRuns() {
  static foundation::NeverDestroyed<std::map<std::string, std::vector<DozidiRunSlot::EndedRun>>> ended;
  return *ended;
}

}  // namespace

DozidiRunSlot DozidiRunSlot::claim(const std::string& dozidiPath, JudgesPreviousRun judges) {
  std::lock_guard guard(claimsLock());
  if (auto found = claims().find(dozidiPath); found != claims().end()) return found->second;

  std::error_code error;
  std::filesystem::create_directories(runsFolder(dozidiPath), error);
  // Every free slot is held while choosing, so that no other start takes one from under the choice.
  std::map<int, int> free;  // slot -> lock descriptor
  for (int index : knownSlots(dozidiPath)) {
    if (const int fd = tryLock(dozidiPath, index); fd >= 0) free.emplace(index, fd);
  }
  if (judges == JudgesPreviousRun::No) {
    // A run that may have run out of memory waits for a start that can tell.
    std::erase_if(free, [&](const auto& entry) {
      const bool unjudged = mayHaveRunOutOfMemory(slotFolder(dozidiPath, entry.first));
      if (unjudged) ::close(entry.second);
      return unjudged;
    });
  }
  if (free.empty()) {
    // Every known slot is taken: a new one.
    const int next = *knownSlots(dozidiPath).rbegin() + 1;
    if (next < kMaxSlots) {
      if (const int fd = tryLock(dozidiPath, next); fd >= 0) free.emplace(next, fd);
    }
  }

  int chosen = -1;
  for (const auto& [index, fd] : free) {
    if (endedWithoutOrder(slotFolder(dozidiPath, index))) {
      chosen = index;
      break;
    }
  }
  const bool chosenToJudge = chosen >= 0;
  if (chosen < 0 && !free.empty()) chosen = free.begin()->first;

  // Another free slot whose run ended while active is held on for this start to judge: left to
  // the start that takes that slot, its end would be told one start (or many) late.
  std::vector<EndedRun> ended;
  const pid_t adopted = judgeEndedOverflows(dozidiPath, judges, chosenToJudge, ended);
  for (const auto& [index, fd] : free) {
    if (index == chosen) {
      // Kept for the life of the process, unless this start took over a program's run folder.
      if (adopted > 0) ::close(fd);
      continue;
    }
    if (judges == JudgesPreviousRun::Yes && mayHaveRunOutOfMemory(slotFolder(dozidiPath, index))) {
      ended.emplace_back(slotFolder(dozidiPath, index), index, fd);
    } else {
      ::close(fd);
    }
  }
  endedRuns()[dozidiPath] = std::move(ended);

  DozidiRunSlot slot(slotFolder(dozidiPath, chosen), chosen);
  if (adopted > 0) {
    slot = DozidiRunSlot(overflowFolder(dozidiPath, adopted), -1, adopted);
  } else if (chosen < 0) {
    slot = DozidiRunSlot(overflowFolder(dozidiPath, ::getpid()), -1, ::getpid());
    // Held for the life of the process, as a slot's lock is: the run is a later start's to judge.
    if (tryLockFile(slot.folder() + ".lock") < 0) DOZIDI_LOG_ERROR("Cannot lock the run folder " + slot.folder());
    DOZIDI_LOG_ERROR("Every run slot of " + dozidiPath + " is taken; this run keeps its files in " + slot.folder());
  }
  claims().emplace(dozidiPath, slot);
  return slot;
}

std::optional<DozidiRunSlot> DozidiRunSlot::held(const std::string& dozidiPath) {
  std::lock_guard guard(claimsLock());
  if (auto found = claims().find(dozidiPath); found != claims().end()) return found->second;
  return std::nullopt;
}

void DozidiRunSlot::removeEndedOverflowStates(const std::string& dozidiPath, const std::string& crashStateFolder) {
  const std::string states = crashStateFolder + "/runs";
  for (const pid_t pid : knownOverflows(states)) {
    if (pid == ::getpid()) continue;
    // The reporter's folder goes first (removed, or left for a later start to judge): while it is
    // there, so is the crash state that tells whether that run crashed.
    std::error_code error;
    if (std::filesystem::exists(overflowFolder(dozidiPath, pid), error) || error) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string state = states + "/pid-" + std::to_string(pid);
    if (std::filesystem::remove_all(state, error) == static_cast<std::uintmax_t>(-1) || error) {
      DOZIDI_LOG_WARN("Cannot remove the crash state of an ended run, " + state + ": " + error.message());
    } else {
      DOZIDI_LOG_DEBUG("Removed the crash state of an ended run: " + state);
    }
  }
}

std::vector<DozidiRunSlot::EndedRun> DozidiRunSlot::takeEndedRuns(const std::string& dozidiPath) {
  std::lock_guard guard(claimsLock());
  auto found = endedRuns().find(dozidiPath);
  if (found == endedRuns().end()) return {};
  std::vector<EndedRun> taken = std::move(found->second);
  endedRuns().erase(found);
  return taken;
}

DozidiRunSlot::EndedRun::EndedRun(EndedRun&& other) noexcept
    : folder_(std::move(other.folder_)),
      index_(other.index_),
      lock_(std::exchange(other.lock_, -1)),
      overflowPid_(other.overflowPid_) {}

DozidiRunSlot::EndedRun& DozidiRunSlot::EndedRun::operator=(EndedRun&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    folder_ = std::move(other.folder_);
    index_ = other.index_;
    lock_ = std::exchange(other.lock_, -1);
    overflowPid_ = other.overflowPid_;
  }
  return *this;
}

DozidiRunSlot::EndedRun::~EndedRun() {
  if (lock_ >= 0) ::close(lock_);
}
