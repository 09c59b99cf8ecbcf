#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiRunSlot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

/// The slot's lock, held: an open descriptor, or -1 when another process holds it (or the file
/// cannot be opened).
int tryLock(const std::string& dozidiPath, int index) {
  const std::string path = runsFolder(dozidiPath) + "/" + std::to_string(index) + ".lock";
  // Close-on-exec: a program the app starts must not keep the slot after the app has ended.
  const int fd = foundation::retryOnInterrupt([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); });
  if (fd < 0) return -1;
  if (foundation::retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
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
  static auto* ended = new std::map<std::string, std::vector<DozidiRunSlot::EndedRun>>;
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
  if (chosen < 0 && !free.empty()) chosen = free.begin()->first;
  // Another free slot whose run ended while active is held on for this start to judge: left to
  // the start that takes that slot, its end would be told one start (or many) late.
  std::vector<EndedRun> ended;
  for (const auto& [index, fd] : free) {
    if (index == chosen) continue;
    if (judges == JudgesPreviousRun::Yes && mayHaveRunOutOfMemory(slotFolder(dozidiPath, index))) {
      ended.emplace_back(slotFolder(dozidiPath, index), index, fd);
    } else {
      ::close(fd);
    }
  }
  endedRuns()[dozidiPath] = std::move(ended);

  DozidiRunSlot slot(slotFolder(dozidiPath, chosen), chosen);
  if (chosen < 0) {
    slot = DozidiRunSlot(runsFolder(dozidiPath) + "/pid-" + std::to_string(::getpid()), -1);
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

std::vector<DozidiRunSlot::EndedRun> DozidiRunSlot::takeEndedRuns(const std::string& dozidiPath) {
  std::lock_guard guard(claimsLock());
  auto found = endedRuns().find(dozidiPath);
  if (found == endedRuns().end()) return {};
  std::vector<EndedRun> taken = std::move(found->second);
  endedRuns().erase(found);
  return taken;
}

DozidiRunSlot::EndedRun::EndedRun(EndedRun&& other) noexcept
    : folder_(std::move(other.folder_)), index_(other.index_), lock_(std::exchange(other.lock_, -1)) {}

DozidiRunSlot::EndedRun& DozidiRunSlot::EndedRun::operator=(EndedRun&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    folder_ = std::move(other.folder_);
    index_ = other.index_;
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

DozidiRunSlot::EndedRun::~EndedRun() {
  if (lock_ >= 0) ::close(lock_);
}
