#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiRunSlot.h"

class DozidiAppStateManager;
class DozidiDispatchQueueWrapper;
class DozidiEvent;
class DozidiFileManager;
class DozidiOptions;
class DozidiOutOfMemoryLogic;

/// At SDK start, asks the out-of-memory logic about the previous run on its own queue and, when
/// it was most likely killed for its memory, sends a fatal "OutOfMemory" crash event with the
/// previous run's breadcrumbs.
class DozidiOutOfMemoryTracker : public std::enable_shared_from_this<DozidiOutOfMemoryTracker> {
 public:
  DozidiOutOfMemoryTracker(std::shared_ptr<const DozidiOptions> options, std::shared_ptr<DozidiOutOfMemoryLogic> logic,
                           std::shared_ptr<DozidiAppStateManager> appStateManager,
                           std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue,
                           std::shared_ptr<DozidiFileManager> fileManager);

  /// Starts the app state manager, then queues the check.
  void start();
  /// The same, the check also judging the runs of other programs of the app that ended while
  /// active (their slots are let go once judged): each such run that was most likely killed for
  /// its memory is told by this start, with its own breadcrumbs and its session ended as crashed.
  void start(std::vector<DozidiRunSlot::EndedRun> endedRuns);
  /// Stops the app state manager.
  void stop();
  /// Waits, at most `seconds` of real time, until the check queued by start() has run (and its
  /// event, if any, is stored). The program's end calls it: a program that ends right after its
  /// start would otherwise lose the verdict on the previous run, whose files this start has
  /// already moved aside. True when the check has run.
  bool waitForCheck(double seconds);

  /// The event for a previous run ended by the system, from that run's breadcrumbs.
  std::shared_ptr<DozidiEvent> outOfMemoryEvent();

 private:
  std::shared_ptr<DozidiEvent> outOfMemoryEvent(DozidiFileManager& runFiles) const;
  /// Runs on the tracker's queue: tells the end of another program's run when it ran out of memory.
  void judgeEndedRun(const DozidiRunSlot::EndedRun& run);

  std::shared_ptr<const DozidiOptions> options_;
  std::shared_ptr<DozidiOutOfMemoryLogic> outOfMemoryLogic_;
  std::shared_ptr<DozidiDispatchQueueWrapper> dispatchQueue_;
  std::shared_ptr<DozidiAppStateManager> appStateManager_;
  std::shared_ptr<DozidiFileManager> fileManager_;
  std::mutex checkLock_;
  std::condition_variable checkDone_;
  bool checked_ = false;
};
