#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiMigrateSessionInit.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiAppState.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiError.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDispatchQueueWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiFoundationHelpers.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiLog.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiStoredEnvelope.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/SystemCalls.h"
#include "platform/foundation/UUID.h"

namespace {

/// The name the platform's atomic write gives its temporary file: "<name>.tmp-" and six characters.
bool isTemporaryWriteName(const std::string& name) {
  constexpr std::string_view kMarker = ".tmp-";
  constexpr std::size_t kSuffixLength = kMarker.size() + 6;
  return name.size() > kSuffixLength && name.compare(name.size() - kSuffixLength, kMarker.size(), kMarker) == 0;
}

// The platform's error code for an operation on an item that does not exist.
constexpr std::int64_t kNoSuchFile = 4;

foundation::FileManager& files() { return foundation::FileManager::defaultManager(); }

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto at = text.find('\n', from);
    lines.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return lines;
}

/// The lines of a text file of the reporter's; none when it is missing or cannot be read.
std::vector<std::string> readLines(const std::string& path, std::uint64_t maxLength) {
  const auto data = DozidiFileManager::readOwnFile(path, maxLength);
  if (!data) return {};
  return splitLines(data->view());
}

/// Deals with what stands at `path` in place of a reporter's file that could not be read as one:
/// something that is no regular file of at most `maxLength` bytes is removed, so that no later
/// start meets it again; a folder is left (it may hold anything) and a file that is only
/// unreadable now is kept. Each case says so in the log.
void disposeOfUnreadable(const std::string& path, std::uint64_t maxLength, const std::string& why) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;  // gone meanwhile
  if (S_ISDIR(info.st_mode)) {
    DOZIDI_LOG_WARN("Leaving a folder where a file was expected: " + path);
    return;
  }
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= maxLength) {
    DOZIDI_LOG_WARN("Cannot read " + path + ": " + why);
    return;
  }
  DOZIDI_LOG_ERROR("Removing what is not a file of the reporter's: " + path + " (" + why + ")");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    DOZIDI_LOG_WARN("Cannot remove " + path + ": " + std::strerror(errno));
  }
}

/// Whether `data` is an envelope as storeEnvelope writes it, from its header to the last byte of
/// its last item: the header line, then each item's header line and exactly the payload length it
/// declares, items apart by one newline, nothing after. A write cut short by a kill ends inside a
/// header or a payload, or after a separator.
bool isWholeEnvelope(std::string_view data) {
  const auto objectLine = [](std::string_view line) {
    auto parsed = foundation::JSONSerialization::JSONObjectWithData(line);
    return parsed.ok() && parsed->dictionary() ? std::optional<foundation::Dictionary>(*parsed->dictionary())
                                               : std::nullopt;
  };
  std::size_t end = data.find('\n');
  if (end == std::string_view::npos || !objectLine(data.substr(0, end))) return false;
  std::size_t at = end + 1;
  while (at < data.size()) {
    end = data.find('\n', at);
    if (end == std::string_view::npos) return false;
    const auto item = objectLine(data.substr(at, end - at));
    if (!item) return false;
    const auto length = (*item)["length"].asUInt64();
    if (!length || *length > data.size() - (end + 1)) return false;
    at = end + 1 + *length;
    if (at == data.size()) return true;
    if (data[at] != '\n') return false;
    ++at;
  }
  return false;
}

/// Whether the first line of an envelope file that is longer than its header can be, read from
/// `fd`, is a JSON object: one that is not is no envelope, and is not read any further.
bool startsWithEnvelopeHeader(int fd) {
  std::string head(DozidiFileManager::kMaxEnvelopeHeaderLength, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t n = foundation::retryOnInterrupt([&] { return ::read(fd, head.data() + filled, head.size() - filled); });
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  head.resize(filled);
  const auto end = head.find('\n');
  if (end == std::string::npos) return false;
  const auto parsed = foundation::JSONSerialization::JSONObjectWithData(std::string_view(head).substr(0, end));
  return parsed.ok() && parsed->dictionary() != nullptr;
}

void moveOver(const std::string& from, const std::string& to) {
  if (!files().fileExists(from)) return;
  (void)files().removeItem(to);
  if (auto moved = files().moveItem(from, to); !moved.ok() && moved.error().code() != kNoSuchFile) {
    DOZIDI_LOG_ERROR("Failed to move " + from + " to " + to + ": " + moved.error().localizedDescription());
  }
}

// Sessions and client reports describe the run and are sent again as the run goes on: their
// envelopes skip the flush to disk (see the class comment). Everything else is flushed.
foundation::FlushToDisk flushFor(const DozidiEnvelope& envelope) {
  for (const auto& item : envelope.items()) {
    const std::string& type = item->header().type;
    if (type != "session" && type != "client_report") return foundation::FlushToDisk::Yes;
  }
  return foundation::FlushToDisk::No;
}

}  // namespace

std::shared_ptr<DozidiFileManager> DozidiFileManager::initWithOptions(
    const DozidiOptions& options, std::shared_ptr<DozidiCurrentDateProvider> currentDateProvider,
    foundation::Error* error) {
  return initWithOptions(options, std::move(currentDateProvider),
                         DozidiDependencyContainer::sharedInstance()->dispatchQueueWrapper(), error);
}

std::shared_ptr<DozidiFileManager> DozidiFileManager::initWithOptions(
    const DozidiOptions& options, std::shared_ptr<DozidiCurrentDateProvider> currentDateProvider,
    const std::shared_ptr<DozidiDispatchQueueWrapper>& dispatchQueueWrapper, foundation::Error* error) {
  // Without a DSN there is no folder to keep anything in.
  if (!options.parsedDsn()) {
    if (error) *error = NSErrorFromDozidiError(DozidiError::InvalidDsnError, "The options have no DSN");
    return nullptr;
  }
  std::shared_ptr<DozidiFileManager> manager(new DozidiFileManager(std::move(currentDateProvider)));
  const auto caches = files().cachesDirectory().path();
  DOZIDI_LOG_DEBUG("DozidiFileManager.cachePath: " + caches);
  manager->basePath_ = join(caches, "io.dozidi");
  manager->dozidiPath_ = join(manager->basePath_, options.parsedDsn()->getHash());
  if (!files().fileExists(manager->dozidiPath_)) createDirectoryAtPath(manager->dozidiPath_, error);

  const auto& dir = manager->dozidiPath_;
  manager->setRunFilePaths(dir);
  manager->timezoneOffsetFilePath_ = join(dir, "timezone.offset");

  manager->eventsPath_ = join(dir, "events");
  (void)files().removeItem(manager->eventsPath_);
  manager->envelopesPath_ = join(dir, "envelopes");
  manager->createDirectoryIfNotExists(manager->envelopesPath_, error);
  manager->maxEnvelopes_ = options.maxCacheItems;
  manager->settleAbandonedWrites();

  if (dispatchQueueWrapper) {
    std::weak_ptr<DozidiFileManager> weak = manager;
    dispatchQueueWrapper->dispatchAfter(kAgeCleanupDelay, [weak] {
      if (auto self = weak.lock()) self->deleteOldEnvelopesFromAllDozidiPaths();
    });
  }
  return manager;
}

void DozidiFileManager::settleAbandonedWrites() {
  // An earlier process killed while it stored an envelope (or a crashed program whose store had
  // just begun) left its temporary file. One whose last byte was written holds the envelope it
  // was storing, often the crash itself: it is put in place and sent like the others. Anything
  // else goes. A write under way in a program running beside this one keeps its file locked and
  // is left alone; the listing passes over temporary files, so none is ever sent as it is.
  const std::size_t envelopes = files().settleAbandonedTemporaryFiles(
      envelopesPath_, kMaxEnvelopeFileSize, [](std::string_view contents) {
        return isWholeEnvelope(contents) ? foundation::FileManager::AbandonedWrite::Finish
                                         : foundation::FileManager::AbandonedWrite::Remove;
      });
  const std::size_t others = files().removeAbandonedTemporaryFiles(dozidiPath_);
  if (envelopes + others > 0) {
    DOZIDI_LOG_DEBUG("Settled " + std::to_string(envelopes + others) + " write(s) an earlier process left unfinished");
  }
}

void DozidiFileManager::setDelegate(std::weak_ptr<DozidiFileManagerDelegate> delegate) {
  std::lock_guard guard(lock_);
  delegate_ = std::move(delegate);
}

std::optional<std::string> DozidiFileManager::storeEnvelope(const DozidiEnvelope& envelope) {
  auto stored = storeEnvelopeContents(envelope);
  if (!stored) return std::nullopt;
  return stored->path();
}

std::optional<DozidiFileContents> DozidiFileManager::storeEnvelopeContents(const DozidiEnvelope& envelope) {
  foundation::Error error("", 0);
  auto data = DozidiSerialization::dataWithEnvelope(envelope, &error);
  if (!data) {
    DOZIDI_LOG_ERROR("Could not store the envelope: " + error.localizedDescription());
    return std::nullopt;
  }
  std::lock_guard guard(lock_);
  auto path = storeData(*data, envelopesPath_, flushFor(envelope));
  if (!path) return std::nullopt;
  handleEnvelopesLimit();
  return DozidiFileContents(std::move(*path), std::move(*data));
}

std::optional<std::string> DozidiFileManager::storeData(const foundation::Data& data, const std::string& folder,
                                                        foundation::FlushToDisk flush) {
  std::lock_guard guard(lock_);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%f-%05" PRIu64 "-", currentDateProvider_->date().timeIntervalSince1970(),
                currentFileCounter_++);
  const auto path = join(folder, prefix + foundation::UUID().uuidString() + ".json");
  DOZIDI_LOG_DEBUG("Writing to file: " + path);
  if (auto written = files().writeFileAtomically(path, data.view(), flush); !written.ok()) {
    DOZIDI_LOG_ERROR("Couldn't write file " + path + ": " + written.error().localizedDescription());
    return std::nullopt;
  }
  return path;
}

std::string DozidiFileManager::storeDictionary(const foundation::Dictionary& dictionary, const std::string& folder) {
  const auto data = DozidiSerialization::dataWithJSONObject(foundation::Value(dictionary), nullptr);
  if (!data) return folder;
  return storeData(*data, folder).value_or(folder);
}

void DozidiFileManager::setEnvelopeInFlight(std::optional<std::string> path) {
  std::lock_guard guard(lock_);
  envelopeInFlight_ = std::move(path);
}

void DozidiFileManager::handleEnvelopesLimit() {
  std::lock_guard guard(lock_);
  auto names = allFilesInFolder(envelopesPath_);
  if (names.size() <= maxEnvelopes_) return;
  const auto excess = names.size() - maxEnvelopes_;
  const auto delegate = delegate_.lock();
  std::size_t removed = 0;
  for (std::size_t i = 0; i < names.size() && removed < excess; ++i) {
    const auto path = join(envelopesPath_, names[i]);
    if (envelopeInFlight_ && path == *envelopeInFlight_) continue;
    ++removed;
    const auto contents = getFileContents(envelopesPath_, names[i]);
    std::shared_ptr<const DozidiEnvelope> envelope;
    if (contents && contents->kind() == DozidiFileContents::Kind::TooLargeToRead) {
      if (auto stored = DozidiStoredEnvelope::read(*contents)) envelope = stored->envelope();
    } else if (contents) {
      envelope = DozidiSerialization::envelopeWithData(contents->contents().view());
    }
    if (envelope) {
      auto others = names;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      const bool migrated = DozidiMigrateSessionInit::migrateSessionInit(envelope, envelopesPath_, others);
      for (const auto& item : envelope->items()) {
        const auto category = dozidiDataCategoryForEnvelopeItemType(item->header().type);
        if (migrated && category == DozidiDataCategory::Session) continue;
        if (delegate) delegate->envelopeItemDeleted(category);
      }
    }
    removeFileAtPath(path);
  }
  DOZIDI_LOG_DEBUG("Removed " + std::to_string(excess) + " file(s) from <" + envelopesPath_ + ">");
}

std::vector<std::string> DozidiFileManager::allFilesInFolder(const std::string& path) {
  auto names = files().contentsOfDirectory(path);
  if (!names.ok()) {
    DOZIDI_LOG_ERROR("Couldn't load files in folder " + path + ": " + names.error().localizedDescription());
    return {};
  }
  // The temporary file of an atomic write under way (in this program or another sharing the
  // folder) is not a file of the cache yet: taken for one, it would be sent, and then sent again
  // under its real name once renamed.
  std::erase_if(*names, isTemporaryWriteName);
  std::stable_sort(names->begin(), names->end(), lessIgnoringCase);
  return std::move(*names);
}

std::optional<foundation::Data> DozidiFileManager::readOwnFile(const std::string& path, std::uint64_t maxLength) {
  auto data = files().readRegularFile(path, maxLength);
  if (data.ok()) return std::move(*data);
  if (data.error().code() != static_cast<std::int64_t>(foundation::CocoaError::FileReadNoSuchFile)) {
    disposeOfUnreadable(path, maxLength, data.error().localizedDescription());
  }
  return std::nullopt;
}

std::optional<DozidiFileContents> DozidiFileManager::getFileContents(const std::string& folder,
                                                                     const std::string& name, bool* outOfResources) {
  const auto path = join(folder, name);
  std::uint64_t size = 0;
  // Shared: a file too large to read at once is handed on open, so that sending it opens nothing.
  auto file = std::make_shared<const foundation::FileDescriptor>(
      foundation::openRegularFileForReading(path.c_str(), kMaxEnvelopeFileSize, size));
  const foundation::FileDescriptor& fd = *file;
  if (!fd && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
    // The file is fine; this process cannot open it now. It waits for a later cycle.
    DOZIDI_LOG_WARN("Cannot open " + path + " now: " + std::strerror(errno));
    if (outOfResources) *outOfResources = true;
    return std::nullopt;
  }
  if (!fd) {
    // No envelope this client writes comes near the size limit: a longer file is not one, and
    // reading it whole would take the memory and the time of a program's start.
    if (errno != ENOENT) disposeOfUnreadable(path, kMaxEnvelopeFileSize, std::strerror(errno));
    return std::nullopt;
  }
  // A long file is read only when it starts like an envelope: a long file of anything else (zeros,
  // a copied file) costs one short read, not its whole size in memory.
  if (size > kMaxEnvelopeHeaderLength) {
    if (!startsWithEnvelopeHeader(fd.get())) {
      DOZIDI_LOG_ERROR("Removing file that is not an envelope (" + std::to_string(size) + " bytes): " + path);
      removeFileAtPath(path);
      return std::nullopt;
    }
    // A large envelope is not read here: it is sent from its file (DozidiStoredEnvelope), so that
    // a start never holds its bytes, let alone the copies that reading and sending it would make.
    if (size > DozidiStoredEnvelope::kSentFromFileSize) {
      return DozidiFileContents::tooLargeToRead(path, std::move(file));
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  if (const int err = foundation::readFullyUpTo(fd.get(), bytes, kMaxEnvelopeFileSize)) {
    disposeOfUnreadable(path, kMaxEnvelopeFileSize, std::strerror(err));
    return std::nullopt;
  }
  return DozidiFileContents(path, foundation::Data(std::move(bytes)));
}

std::vector<DozidiFileContents> DozidiFileManager::getAllEnvelopes() {
  std::lock_guard guard(lock_);
  std::vector<DozidiFileContents> all;
  for (const auto& name : allFilesInFolder(envelopesPath_)) {
    if (auto contents = getFileContents(envelopesPath_, name)) all.push_back(std::move(*contents));
  }
  return all;
}

std::optional<DozidiFileContents> DozidiFileManager::getOldestEnvelope(const DozidiFileContents* known) {
  std::vector<std::string> names;
  {
    std::lock_guard guard(lock_);
    names = allFilesInFolder(envelopesPath_);
  }
  for (const auto& name : names) {
    // Still listed, so still there: its bytes are the ones written, no need to read them back.
    if (known != nullptr && join(envelopesPath_, name) == known->path()) return *known;
    bool outOfResources = false;
    if (auto contents = getFileContents(envelopesPath_, name, &outOfResources)) return contents;
    // Opening it, or any other file, fails while the process is out of descriptors: the cycle
    // ends, as without an answer, and everything stays for a later one.
    if (outOfResources) return std::nullopt;
    // Gone meanwhile (the count limit removed it) or a folder: go on with the next name. A file
    // that is there but cannot be read would stop every later envelope, so it goes.
    const auto path = join(envelopesPath_, name);
    bool isDirectory = false;
    if (files().fileExists(path, &isDirectory) && !isDirectory) {
      DOZIDI_LOG_ERROR("Removing envelope that cannot be read: " + path);
      removeFileAtPath(path);
    }
  }
  return std::nullopt;
}

void DozidiFileManager::deleteAllEnvelopes() {
  std::lock_guard guard(lock_);
  for (const auto& name : allFilesInFolder(envelopesPath_)) removeFileAtPath(join(envelopesPath_, name));
}

void DozidiFileManager::deleteOldEnvelopesFromAllDozidiPaths() {
  const auto entries = files().contentsOfDirectory(basePath_);
  if (!entries.ok()) return;
  for (const auto& entry : *entries) {
    const auto path = join(basePath_, entry);
    const auto attributes = files().attributesOfItem(path);
    if (!attributes.ok() || attributes->type != foundation::FileType::Directory) {
      DOZIDI_LOG_DEBUG("Could not get NSFileTypeDirectory from " + path);
      continue;
    }
    deleteOldEnvelopesFromPath(join(path, "envelopes"));
  }
}

void DozidiFileManager::deleteOldEnvelopesFromPath(const std::string& path) {
  const auto now = currentDateProvider_->date();
  for (const auto& name : allFilesInFolder(path)) {
    const auto file = join(path, name);
    const auto attributes = files().attributesOfItem(file);
    if (!attributes.ok()) {
      DOZIDI_LOG_DEBUG("Could not get NSFileCreationDate from " + file);
      continue;
    }
    // Compared as dates, so that a file exactly 90 days old is kept whatever the rounding.
    if (now > attributes->creationDate.addingTimeInterval(kMaxEnvelopeAge)) {
      removeFileAtPath(file);
      DOZIDI_LOG_DEBUG("Removed envelope at path " + file + " because it was older than 90 days");
    }
  }
}

bool DozidiFileManager::removeFileAtPath(const std::string& path) {
  std::lock_guard guard(lock_);
  const auto removed = files().removeItem(path);
  if (removed.ok()) return true;
  if (removed.error().code() != kNoSuchFile) {
    DOZIDI_LOG_ERROR("Couldn't delete file " + path + ": " + removed.error().localizedDescription());
  }
  return false;
}

void DozidiFileManager::deleteAllFolders() { (void)files().removeItem(dozidiPath_); }

bool DozidiFileManager::storeSession(const DozidiSession& session, const std::string& path) {
  const auto data = DozidiSerialization::dataWithSession(session, nullptr);
  if (!data) return false;
  std::lock_guard guard(sessionLock_);
  DOZIDI_LOG_DEBUG("Writing session: " + path);
  if (auto written = files().writeFileAtomically(path, data->view(), foundation::FlushToDisk::No); !written.ok()) {
    DOZIDI_LOG_ERROR("Failed to store session " + path + ": " + written.error().localizedDescription());
    return false;
  }
  return true;
}

std::shared_ptr<DozidiSession> DozidiFileManager::readSession(const std::string& path) {
  std::lock_guard guard(sessionLock_);
  DOZIDI_LOG_DEBUG("Reading from session: " + path);
  const auto data = readOwnFile(path, kMaxRunFileSize);
  if (!data) return nullptr;
  auto session = DozidiSerialization::sessionWithData(data->view());
  if (!session) DOZIDI_LOG_ERROR("Data stored in session: '" + path + "' was not parsed as session.");
  return session;
}

void DozidiFileManager::deleteSession(const std::string& path) {
  std::lock_guard guard(sessionLock_);
  DOZIDI_LOG_DEBUG("Deleting session: " + path);
  (void)files().removeItem(path);
}

bool DozidiFileManager::storeCurrentSession(const DozidiSession& session) {
  return storeSession(session, currentSessionFilePath_);
}
bool DozidiFileManager::storeCrashedSession(const DozidiSession& session) {
  return storeSession(session, crashedSessionFilePath_);
}
std::shared_ptr<DozidiSession> DozidiFileManager::readCurrentSession() { return readSession(currentSessionFilePath_); }
std::shared_ptr<DozidiSession> DozidiFileManager::readCrashedSession() { return readSession(crashedSessionFilePath_); }
void DozidiFileManager::deleteCurrentSession() { deleteSession(currentSessionFilePath_); }
void DozidiFileManager::deleteCrashedSession() { deleteSession(crashedSessionFilePath_); }

void DozidiFileManager::storeTimestampLastInForeground(foundation::Date timestamp) {
  std::lock_guard guard(timestampLock_);
  const auto text = dozidi_toIso8601String(timestamp);
  DOZIDI_LOG_DEBUG("Persisting lastInForeground: " + text);
  (void)files().writeFileAtomically(lastInForegroundFilePath_, std::string_view(text), foundation::FlushToDisk::No);
}

std::optional<foundation::Date> DozidiFileManager::readTimestampLastInForeground() {
  std::lock_guard guard(timestampLock_);
  DOZIDI_LOG_DEBUG("Reading timestamp of last in foreground at: " + lastInForegroundFilePath_);
  const auto data = readOwnFile(lastInForegroundFilePath_, kMaxRunFileSize);
  if (!data) {
    DOZIDI_LOG_DEBUG("No lastInForeground found.");
    return std::nullopt;
  }
  return dozidi_fromIso8601String(data->view());
}

void DozidiFileManager::deleteTimestampLastInForeground() {
  std::lock_guard guard(timestampLock_);
  DOZIDI_LOG_DEBUG("Deleting LastInForeground at: " + lastInForegroundFilePath_);
  (void)files().removeItem(lastInForegroundFilePath_);
}

void DozidiFileManager::setRunFilePaths(const std::string& dir) {
  currentSessionFilePath_ = join(dir, "session.current");
  crashedSessionFilePath_ = join(dir, "session.crashed");
  lastInForegroundFilePath_ = join(dir, "lastInForeground.timestamp");
  previousAppStateFilePath_ = join(dir, "previous.app.state");
  appStateFilePath_ = join(dir, "app.state");
  breadcrumbsFilePathOne_ = join(dir, "breadcrumbs.1.state");
  breadcrumbsFilePathTwo_ = join(dir, "breadcrumbs.2.state");
  previousBreadcrumbsFilePathOne_ = join(dir, "previous.breadcrumbs.1.state");
  previousBreadcrumbsFilePathTwo_ = join(dir, "previous.breadcrumbs.2.state");
}

void DozidiFileManager::useRunFolder(const std::string& folder) {
  foundation::Error error("", 0);
  if (!createDirectoryIfNotExists(folder, &error)) DOZIDI_LOG_ERROR("Cannot create the run folder " + folder);
  // The files of an earlier run in this folder that were never renamed into place.
  (void)files().removeAbandonedTemporaryFiles(folder);
  setRunFilePaths(folder);
}

void DozidiFileManager::moveAppStateToPreviousAppState() {
  std::lock_guard guard(appStateLock_);
  moveOver(appStateFilePath_, previousAppStateFilePath_);
}

void DozidiFileManager::storeAppState(const DozidiAppState& appState) {
  foundation::Error error("", 0);
  const auto data = DozidiSerialization::dataWithJSONObject(foundation::Value(appState.serialize()), &error);
  if (!data) {
    DOZIDI_LOG_ERROR("Failed to store app state, because of an error in serialization: " + foundation::Value(error).description());
    return;
  }
  std::lock_guard guard(appStateLock_);
  if (auto written = files().writeFileAtomically(appStateFilePath_, data->view(), foundation::FlushToDisk::No);
      !written.ok()) {
    DOZIDI_LOG_ERROR("Failed to store app state " + written.error().localizedDescription());
  }
}

std::shared_ptr<DozidiAppState> DozidiFileManager::readAppStateFrom(const std::string& path) {
  std::lock_guard guard(appStateLock_);
  const auto data = readOwnFile(path, kMaxRunFileSize);
  if (!data) return nullptr;
  const auto parsed = foundation::JSONSerialization::JSONObjectWithData(data->view());
  const foundation::Dictionary* json = parsed.ok() ? parsed->dictionary() : nullptr;
  if (json == nullptr) {
    DOZIDI_LOG_ERROR("Failed to read app state at " + path);
    return nullptr;
  }
  return DozidiAppState::initWithJSONObject(*json);
}

std::shared_ptr<DozidiAppState> DozidiFileManager::readAppState() { return readAppStateFrom(appStateFilePath_); }

std::shared_ptr<DozidiAppState> DozidiFileManager::readPreviousAppState() {
  return readAppStateFrom(previousAppStateFilePath_);
}

void DozidiFileManager::deleteAppState() {
  std::lock_guard guard(appStateLock_);
  (void)files().removeItem(appStateFilePath_);
}

void DozidiFileManager::moveBreadcrumbsToPreviousBreadcrumbs() {
  std::lock_guard guard(breadcrumbsLock_);
  moveOver(breadcrumbsFilePathOne_, previousBreadcrumbsFilePathOne_);
  moveOver(breadcrumbsFilePathTwo_, previousBreadcrumbsFilePathTwo_);
}

std::vector<foundation::Value> DozidiFileManager::readPreviousBreadcrumbs() {
  auto one = readLines(previousBreadcrumbsFilePathOne_, kMaxBreadcrumbsFileSize);
  auto two = readLines(previousBreadcrumbsFilePathTwo_, kMaxBreadcrumbsFileSize);
  // A file ending in a newline yields an empty last line: that is the layout, not damage.
  const auto dropEmpty = [](std::vector<std::string>& lines) {
    std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  };
  dropEmpty(one);
  dropEmpty(two);
  std::vector<std::string> lines;
  if (one.size() > two.size()) {
    lines = std::move(one);
    lines.insert(lines.end(), two.begin(), two.end());
  } else {
    lines = std::move(two);
    lines.insert(lines.end(), one.begin(), one.end());
  }
  std::vector<foundation::Value> breadcrumbs;
  for (const auto& line : lines) {
    auto parsed = foundation::JSONSerialization::JSONObjectWithData(line);
    if (!parsed.ok()) {
      DOZIDI_LOG_ERROR("Error deserializing breadcrumb: " + line);
      continue;
    }
    breadcrumbs.push_back(std::move(*parsed));
  }
  return breadcrumbs;
}

void DozidiFileManager::storeTimezoneOffset(std::int64_t offset) {
  std::lock_guard guard(timezoneLock_);
  const auto text = std::to_string(offset);
  DOZIDI_LOG_DEBUG("Persisting timezone offset: " + text);
  if (auto written = files().writeFileAtomically(timezoneOffsetFilePath_, std::string_view(text), foundation::FlushToDisk::No);
      !written.ok()) {
    DOZIDI_LOG_ERROR("Failed to store timezone offset: " + written.error().localizedDescription());
  }
}

std::optional<std::int64_t> DozidiFileManager::readTimezoneOffset() {
  std::lock_guard guard(timezoneLock_);
  DOZIDI_LOG_DEBUG("Reading timezone offset");
  const auto data = readOwnFile(timezoneOffsetFilePath_, kMaxRunFileSize);
  if (!data) {
    DOZIDI_LOG_DEBUG("No timezone offset found.");
    return std::nullopt;
  }
  const auto text = data->view();
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void DozidiFileManager::deleteTimezoneOffset() {
  std::lock_guard guard(timezoneLock_);
  if (auto removed = files().removeItem(timezoneOffsetFilePath_); !removed.ok() && removed.error().code() != kNoSuchFile) {
    DOZIDI_LOG_ERROR("Failed to delete timezone offset " + removed.error().localizedDescription());
  }
}

bool DozidiFileManager::createDirectoryAtPath(const std::string& path, foundation::Error* error) {
  const auto created = files().createDirectory(path, foundation::Intermediates::Yes);
  if (!created.ok() && error) *error = created.error();
  return created.ok();
}

bool DozidiFileManager::createDirectoryIfNotExists(const std::string& path, foundation::Error* error) {
  return createDirectoryAtPath(path, error);
}
