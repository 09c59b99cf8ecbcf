#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <unordered_map>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/SystemCalls.h"
#include "platform/foundation/detail/FileSystemCalls.h"

namespace foundation {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<UserDefaults>> stores;  ///< by file path
};

Registry& registry() {
  static foundation::NeverDestroyed<Registry> r;
  return *r;
}

// The most a settings file may hold: the settings keep the cached configuration (an answer of at
// most 16 MiB) beside a whitelist and a few lists of names. A larger file is no file a store wrote,
// and is set aside unread like any other damaged one.
constexpr std::uint64_t kMaxSettingsFileLength = 64 * 1024 * 1024;

/// Holds an exclusive flock on a lock file beside the store for as long as it lives. Only a regular
/// file under the lock's own name is a lock: a link or a FIFO there is neither followed nor waited on.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(openRegularFile(path.c_str(), O_RDWR | O_CREAT)) {
    if (fd_ < 0) return;
    if (foundation::retryOnInterrupt([&] { return ::flock(fd_, LOCK_EX); }) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

UserDefaults::FileIdentity UserDefaults::identityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  const std::string home = DeviceRoot::homePath();
  return suite(home.substr(home.find_last_of('/') + 1));
}

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view name) {
  if (!DeviceRoot::isPlainName(name)) return nullptr;
  const auto container = DeviceRoot::containerPath(name);
  const std::string folder = container ? *container : DeviceRoot::homePath();
  std::string path = folder + "/Library/Preferences/" + std::string(name) + ".plist";

  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& store = r.stores[path];
  if (!store) store = std::make_shared<UserDefaults>(path);
  return store;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

Result<void> UserDefaults::reloadIfChangedLocked(FileLockHeld held) {
  // One lstat decides whether anything changed since the last read; most reads stop here. The
  // name itself is looked at: a link put in the file's place is no file of the store's.
  struct stat st;
  const bool exists = ::lstat(path_.c_str(), &st) == 0;
  if (loaded_ && (exists ? identityOf(st) == seen_ : !seen_.exists)) return {};

  std::uint64_t size = 0;
  const int fd = openRegularFileForReading(path_.c_str(), kMaxSettingsFileLength, size);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      // No file (or no folder) holds nothing.
      values_ = Dictionary();
      seen_ = FileIdentity();
      loaded_ = true;
      return {};
    }
    // Any failure but a damaged file (a link, a folder, a FIFO or device, a file larger than any
    // store writes) leaves the values as they were.
    if (err != ELOOP && err != EISDIR && err != EINVAL && err != EFBIG) return Error::posix(err, "cannot read " + path_);
    const FileIdentity identity = exists ? identityOf(st) : FileIdentity();
    setAsideLocked(identity, held);
    values_ = Dictionary();
    seen_ = identity;
    loaded_ = true;
    return {};
  }
  // The identity of what is actually read: the file may have been replaced since the lstat.
  FileIdentity identity;
  if (::fstat(fd, &st) == 0) identity = identityOf(st);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  const int err = readFullyUpTo(fd, bytes, kMaxSettingsFileLength);
  ::close(fd);
  if (err && err != EFBIG) return Error::posix(err, "cannot read " + path_);

  // A file that grew past the limit while it was read is as damaged as one found too long.
  const Dictionary* read = nullptr;
  Result<Value> parsed = Value();
  if (!err) {
    parsed = PropertyListSerialization::propertyListWithData(bytes);
    if (parsed) read = parsed->dictionary();
  }
  if (read) {
    values_ = *read;
  } else {
    // Files are replaced atomically, so this is no write in progress: the file is damaged. It is
    // kept for whoever wants to look at it, and the settings start over from their defaults.
    setAsideLocked(identity, held);
    values_ = Dictionary();
  }
  seen_ = identity;
  loaded_ = true;
  return {};
}

void UserDefaults::setAsideLocked(const FileIdentity& identity, FileLockHeld held) {
  std::optional<FileLock> lock;
  if (held == FileLockHeld::No) {
    lock.emplace(path_ + ".lock");
    if (!lock->locked()) return;
  }
  // Another process may have set it aside, or written a good file, since it was read.
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0 || identityOf(st) != identity) return;

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path_ + ".corrupt-" + stamp;
  // Never over an earlier file kept in the same second; the next free name is taken. Whatever
  // stands under the name (a file, a link, a folder, a FIFO) is moved as it is, never followed.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    int moved = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot rename without replacing: link, then unlink.
      moved = ::link(path_.c_str(), aside.c_str());
      if (moved == 0) ::unlink(path_.c_str());
    }
    if (moved == 0) {
      setAside_ = std::move(aside);
      return;
    }
    if (errno != EEXIST) return;
  }
}

void UserDefaults::postSetAside(std::optional<std::string> keptAs) {
  if (!keptAs) return;
  NotificationCenter::defaultCenter().post(kUnreadableFileSetAsideNotification, Value(),
                                           Dictionary{{"path", path_}, {"keptAs", std::move(*keptAs)}});
}

Result<void> UserDefaults::updateLocked(std::string_view key, const std::function<void(Value&)>& change) {
  auto& files = FileManager::defaultManager();
  const std::string folder = path_.substr(0, path_.find_last_of('/'));
  if (auto made = files.createDirectory(folder, Intermediates::Yes); !made) return made.error();
  FileLock lock(path_ + ".lock");
  if (!lock.locked()) return Error::posix(errno, "cannot lock " + path_ + ".lock");
  // Under the lock the file is the truth: start from it, so another process's change stays.
  if (auto loaded = reloadIfChangedLocked(FileLockHeld::Yes); !loaded) return loaded.error();

  const Value old = values_[key];
  Value value = old;
  change(value);
  if (value == old) return {};
  if (!value.isAbsent()) {
    if (auto checked = PropertyListSerialization::dataFromPropertyList(value); !checked) return checked.error();
  }
  Dictionary next = values_;
  next.set(std::string(key), std::move(value));
  auto bytes = PropertyListSerialization::dataFromPropertyList(Value(next));
  if (!bytes) return bytes.error();
  if (auto written = files.writeFileAtomically(path_, *bytes); !written) return written.error();
  values_ = std::move(next);
  // The file is ours while the lock is held: remember it, so the next read does not parse it.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0) seen_ = identityOf(st);
  return {};
}

Value UserDefaults::object(std::string_view key) {
  Value value;
  std::optional<std::string> aside;
  {
    std::lock_guard lock(mutex_);
    // A file that cannot be read leaves the last values known.
    (void)reloadIfChangedLocked(FileLockHeld::No);
    value = values_[key];
    aside = std::exchange(setAside_, std::nullopt);
  }
  postSetAside(std::move(aside));
  return value;
}

Result<void> UserDefaults::update(std::string_view key, const std::function<void(Value&)>& change) {
  Result<void> result;
  std::optional<std::string> aside;
  {
    std::lock_guard lock(mutex_);
    result = updateLocked(key, change);
    aside = std::exchange(setAside_, std::nullopt);
  }
  postSetAside(std::move(aside));
  return result;
}

Result<void> UserDefaults::set(std::string_view key, const Value& value) {
  return update(key, [&value](Value& stored) { stored = value; });
}

Result<void> UserDefaults::removeObject(std::string_view key) { return set(key, Value()); }

Result<void> UserDefaults::setInteger(std::string_view key, std::int64_t value) { return set(key, Value(value)); }

Result<void> UserDefaults::setBool(std::string_view key, bool value) { return set(key, Value(value)); }

Result<void> UserDefaults::setDouble(std::string_view key, double value) { return set(key, Value(value)); }

std::optional<std::string> UserDefaults::string(std::string_view key) { return object(key).asString(); }

std::optional<Array> UserDefaults::array(std::string_view key) {
  const Value v = object(key);
  if (const Array* a = v.array()) return *a;
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionary(std::string_view key) {
  const Value v = object(key);
  if (const Dictionary* d = v.dictionary()) return *d;
  return std::nullopt;
}

std::optional<Data> UserDefaults::data(std::string_view key) {
  const Value v = object(key);
  if (const Data* d = v.data()) return *d;
  return std::nullopt;
}

std::optional<Date> UserDefaults::date(std::string_view key) {
  const Value v = object(key);
  if (const Date* d = v.date()) return *d;
  return std::nullopt;
}

std::int64_t UserDefaults::integer(std::string_view key) {
  const Value v = object(key);
  const Number* n = v.number();
  return n ? n->int64Value() : 0;
}

double UserDefaults::doubleValue(std::string_view key) {
  const Value v = object(key);
  const Number* n = v.number();
  return n ? n->doubleValue() : 0.0;
}

bool UserDefaults::boolean(std::string_view key) {
  const Value v = object(key);
  const Number* n = v.number();
  return n && n->boolValue();
}

bool UserDefaults::synchronize() { return true; }

Dictionary UserDefaults::dictionaryRepresentation() {
  Dictionary values;
  std::optional<std::string> aside;
  {
    std::lock_guard lock(mutex_);
    (void)reloadIfChangedLocked(FileLockHeld::No);
    values = values_;
    aside = std::exchange(setAside_, std::nullopt);
  }
  postSetAside(std::move(aside));
  return values;
}

}  // namespace foundation
