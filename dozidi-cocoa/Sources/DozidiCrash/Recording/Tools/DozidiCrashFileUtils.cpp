/*
 * File services for the crash recorder: descriptor loops that retry interrupted calls, whole-file
 * reads, replacing a file through a fresh temporary and a rename, making and deleting folder
 * trees, the lock file, and a buffered writer and reader that work only in caller buffers. A
 * writer is opened either on a new file or by naming an unnamed file made earlier, then fed by
 * write, flush and close in that order. A reader is filled once on open and refilled as its bytes
 * are consumed. The only shared state is the atomic counter that numbers temporary files, so
 * threads of one process never pick the same name.
 */
#include "DozidiCrashFileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "DozidiCrashFormat.h"
#include "DozidiCrashLogger.h"
#include "platform/foundation/SystemCalls.h"

namespace {

// Every descriptor opened here gets O_CLOEXEC, so it is not inherited by a program this process
// executes.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  fd = foundation::retryOnInterrupt([&] { return ::open(path, flags | O_CLOEXEC, mode); });
  return fd;
}

bool isDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// lstat, not stat, so a link at `path` is removed as an entry instead of being entered. A folder's
// names are all read and its stream closed before any child is deleted, so deleting never changes
// a folder while it is being listed.
bool deletePathContents(const char* path, bool deleteTopLevel) {
  struct stat info;
  if (::lstat(path, &info) != 0) {
    DOZIDICRASHLOG_ERROR("Could not stat %s: %s", path, dozidicrashfmt_errorText(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    // A symbolic link or any other non-directory is removed as an entry, never followed.
    return dozidicrashfu_removeFile(path, false);
  }
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    DOZIDICRASHLOG_ERROR("Error reading directory %s: %s", path, dozidicrashfmt_errorText(errno));
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (!isDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  bool ok = true;
  for (const std::string& name : names) {
    // A full path, never one cut to a fixed buffer: a cut path could name another entry.
    const std::string child = std::string(path) + "/" + name;
    // The recursive call comes first so `&&` never skips it: one failing child does not stop the
    // others from being deleted, yet the result still records the failure.
    ok = deletePathContents(child.c_str(), true) && ok;
  }
  if (deleteTopLevel) ok = dozidicrashfu_removeFile(path, true) && ok;
  return ok;
}

}  // namespace

// "/a/b/c.json" gives "c.json"; "name" with no slash gives itself; "a/" gives the empty string
// after the slash.
const char* dozidicrashfu_lastPathEntry(const char* path) {
  if (path == nullptr) return nullptr;
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

bool dozidicrashfu_writeBytesToFD(int fd, const char* bytes, int length) {
  while (length > 0) {
    const ssize_t written =
        foundation::retryOnInterrupt([&] { return ::write(fd, bytes, static_cast<std::size_t>(length)); });
    if (written <= 0) {
      // A write that takes no bytes would loop forever: it counts as a failure too.
      DOZIDICRASHLOG_ERROR("Could not write to fd %d: %s", fd,
                           written < 0 ? dozidicrashfmt_errorText(errno) : "no bytes written");
      return false;
    }
    bytes += written;
    // The cast cannot overflow: `written` is at most `length`, which is an int.
    length -= static_cast<int>(written);
  }
  return true;
}

bool dozidicrashfu_readBytesFromFD(int fd, char* buffer, int length) {
  while (length > 0) {
    const ssize_t count =
        foundation::retryOnInterrupt([&] { return ::read(fd, buffer, static_cast<std::size_t>(length)); });
    if (count < 0) {
      DOZIDICRASHLOG_ERROR("Could not read fd %d: %s", fd, dozidicrashfmt_errorText(errno));
      return false;
    }
    if (count == 0) {
      DOZIDICRASHLOG_ERROR("Could not read fd %d: end of file with %d bytes missing", fd, length);
      return false;
    }
    buffer += count;
    length -= static_cast<int>(count);
  }
  return true;
}

// Example: a 5000-byte file with maxLength 1000 is sought to 1000 bytes before its end, and those
// last 1000 bytes are returned. A maxLength of 0 or below reads the whole file; an empty file
// skips the read and gives an empty string.
std::optional<std::string> dozidicrashfu_readEntireFile(const char* path, std::int64_t maxLength) {
  // The recorder's folders may hold anything under a report's or the state's name: the file is
  // opened without blocking and without following a link, and read only when it is a regular file.
  std::uint64_t regularSize = 0;
  const int fd = foundation::openRegularFileForReading(path, UINT64_MAX, regularSize);
  if (fd < 0) {
    // ELOOP is what opening a link without following it gives, so it is reported together with
    // EINVAL as "not a regular file".
    DOZIDICRASHLOG_ERROR("Could not open %s: %s", path,
                         errno == EINVAL || errno == ELOOP ? "not a regular file" : dozidicrashfmt_errorText(errno));
    return std::nullopt;
  }
  auto size = static_cast<std::int64_t>(regularSize);
  if (maxLength > 0 && size > maxLength) {
    size = maxLength;
    if (::lseek(fd, -static_cast<off_t>(maxLength), SEEK_END) < 0) {
      DOZIDICRASHLOG_ERROR("Could not seek to %lld from end of %s: %s", static_cast<long long>(-maxLength),
                           path, dozidicrashfmt_errorText(errno));
      ::close(fd);
      return std::nullopt;
    }
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  const bool ok = size == 0 || dozidicrashfu_readBytesFromFD(fd, data.data(), static_cast<int>(size));
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

// Example "/a/b/c": the loop cuts at i=2 ("/a"), at i=4 ("/a/b") and at i=6, the end ("/a/b/c"),
// making each in turn. Starting at 1 skips the leading "/" of an absolute path.
bool dozidicrashfu_makePath(const char* path) {
  // A stack copy, cut at each separator in turn: this runs in the crash path too (the
  // attachments folder), where nothing may be allocated.
  char prefix[PATH_MAX];
  const std::size_t length = std::strlen(path);
  if (length >= sizeof(prefix)) {
    DOZIDICRASHLOG_ERROR("Could not create directory %s: %s", path, dozidicrashfmt_errorText(ENAMETOOLONG));
    return false;
  }
  std::memcpy(prefix, path, length + 1);
  for (std::size_t i = 1; i <= length; ++i) {
    if (i < length && prefix[i] != '/') continue;
    const char saved = prefix[i];
    prefix[i] = '\0';
    // EEXIST is accepted for any kind of entry, including a file, which is why the whole path is
    // checked to be a directory after the loop.
    const bool made = ::mkdir(prefix, S_IRWXU) == 0 || errno == EEXIST;
    if (!made) DOZIDICRASHLOG_ERROR("Could not create directory %s: %s", prefix, dozidicrashfmt_errorText(errno));
    prefix[i] = saved;
    if (!made) return false;
  }
  // An existing file of that name is no folder to write into.
  struct stat made {};
  if (::stat(path, &made) != 0 || !S_ISDIR(made.st_mode)) {
    DOZIDICRASHLOG_ERROR("Could not create directory %s: %s", path, dozidicrashfmt_errorText(ENOTDIR));
    return false;
  }
  return true;
}

namespace {

/// Numbers the temporary files of this process.
std::atomic<unsigned> g_temporaryFiles{0};

constexpr const char* kTemporaryMarker = ".tmp";

}  // namespace

// Example: path "/x/state" in process 42 with counter 0 writes "/x/state.tmp-42-0". O_EXCL makes
// an existing name fail with EEXIST, and the next number is then tried, up to 16 times. Because
// rename replaces `path` in one step, a reader sees either the old contents or the new ones, never
// a partial file.
bool dozidicrashfu_replaceFile(const char* path, const char* bytes, int length) {
  char temporaryPath[PATH_MAX];
  int fd = -1;
  // A name taken already (left by an ended process of the same number, or put there by someone
  // else) is passed over for the next one.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    const unsigned number = g_temporaryFiles.fetch_add(1);
    // Output that fills the buffer counts as cut short, so no truncated name is ever opened.
    if (dozidicrashfmt_format(temporaryPath, sizeof temporaryPath, "%s%s-%d-%u", path, kTemporaryMarker,
                              static_cast<int>(::getpid()), number) >= sizeof temporaryPath - 1) {
      DOZIDICRASHLOG_ERROR("Path too long: %s", path);
      return false;
    }
    fd = foundation::openRegularFile(temporaryPath, O_WRONLY | O_CREAT | O_EXCL);
    // Only EEXIST is worth another name; any other error ends the attempts.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    DOZIDICRASHLOG_ERROR("Could not open file %s for writing: %s", temporaryPath, dozidicrashfmt_errorText(errno));
    return false;
  }
  const bool written = dozidicrashfu_writeBytesToFD(fd, bytes, length);
  // A failed close counts as a failed write, and the temporary file is then removed instead of
  // being renamed into place.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    DOZIDICRASHLOG_ERROR("%s: %s", temporaryPath, !written ? "cannot write" : "cannot close");
    ::unlink(temporaryPath);
    return false;
  }
  if (::rename(temporaryPath, path) != 0) {
    DOZIDICRASHLOG_ERROR("Could not rename %s: %s", temporaryPath, dozidicrashfmt_errorText(errno));
    ::unlink(temporaryPath);
    return false;
  }
  return true;
}

// Entries are matched against the last component of `path` plus ".tmp" in the folder before the
// last slash, or "." when there is none. An entry whose name is exactly that prefix is removed
// without any process check.
void dozidicrashfu_removeAbandonedTemporaries(const char* path) {
  const std::string file(path);
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? file : file.substr(slash + 1)) + kTemporaryMarker;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    if (!rest.empty()) {
      // "-<pid>-<n>": abandoned once that process is gone.
      int pid = 0;
      // This also skips names that merely start with the prefix, such as "state.tmpx".
      if (rest.front() != '-') continue;
      rest.remove_prefix(1);
      // Example "state.tmp-42-3": after the '-' is removed, from_chars reads 42 and stops at the
      // next '-'.
      const auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
      if (failure != std::errc() || end == rest.data() || pid <= 0) continue;
      // Signal 0 only probes for the process. A result other than ESRCH (success, or EPERM for
      // another user's process) means the process may still be alive, so its file is kept; the
      // current process's own files are always kept.
      if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    }
    // Paths are gathered first and unlinked only after the directory stream is closed.
    abandoned.emplace_back(folder + "/" + std::string(name));
  }
  ::closedir(dir);
  for (const std::string& entry : abandoned) {
    struct stat info {};
    // A folder under such a name is left alone: nothing of the recorder makes one.
    if (::lstat(entry.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(entry.c_str());
  }
}

// If the open fails and lstat finds nothing, a folder or a regular file, the attempt ends at once.
// Any other kind of entry is unlinked and the open tried a second and last time.
int dozidicrashfu_openLockFile(const char* path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = foundation::openRegularFile(path, O_RDWR | O_CREAT);
    if (fd >= 0) return fd;
    struct stat named {};
    if (::lstat(path, &named) != 0 || S_ISDIR(named.st_mode) || S_ISREG(named.st_mode)) break;
    // A link or a special file under the lock's name: the lock file is made in its place.
    if (::unlink(path) != 0 && errno != ENOENT) break;
  }
  // Guarantees the caller a non-zero errno with the -1.
  if (errno == 0) errno = EINVAL;
  return -1;
}

// lstat means a link to a folder is not taken as the folder: it is unlinked and a real folder made
// in its place.
bool dozidicrashfu_makeOwnFolder(const char* path) {
  struct stat info {};
  if (::lstat(path, &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    if (::unlink(path) != 0 && errno != ENOENT) {
      DOZIDICRASHLOG_ERROR("Could not remove %s, which stands in place of a folder: %s", path,
                           dozidicrashfmt_errorText(errno));
      return false;
    }
  }
  if (::mkdir(path, S_IRWXU) == 0) return true;
  // Made at the same moment by another program: a folder is all that is asked.
  if (errno == EEXIST && ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) return true;
  DOZIDICRASHLOG_ERROR("Could not create directory %s: %s", path, dozidicrashfmt_errorText(errno));
  return false;
}

// On Linux unlink of a directory fails with EISDIR, which switches to rmdir; rmdir removes only an
// empty directory. A missing entry with `mustExist` false returns false without logging.
bool dozidicrashfu_removeFile(const char* path, bool mustExist) {
  // unlink and rmdir, unlike remove(), are async-signal-safe.
  if (::unlink(path) == 0 || (errno == EISDIR && ::rmdir(path) == 0)) return true;
  if (mustExist || errno != ENOENT) {
    DOZIDICRASHLOG_ERROR("Could not delete %s: %s", path, dozidicrashfmt_errorText(errno));
  }
  return false;
}

// Null, "." or "..", including a last component such as "/data/..", is refused before anything is
// touched.
bool dozidicrashfu_deleteContentsOfPath(const char* path) {
  const char* last = dozidicrashfu_lastPathEntry(path);
  if (last == nullptr || isDotEntry(last)) return false;
  return deletePathContents(path, false);
}

bool dozidicrashfu_deletePath(const char* path) {
  struct stat info;
  // A missing path is success; any other lstat failure is failure.
  if (::lstat(path, &info) != 0) return errno == ENOENT;
  return deletePathContents(path, true);
}

// The fields are set before the open, so a writer whose open failed has a negative fd and close
// treats it as closed.
bool dozidicrashfu_openBufferedWriter(DozidiCrashBufferedWriter* writer, const char* path, char* buffer,
                                      int bufferLength) {
  writer->buffer = buffer;
  writer->bufferLength = bufferLength;
  writer->position = 0;
  writer->fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (writer->fd < 0) {
    DOZIDICRASHLOG_ERROR("Could not open crash report file %s: %s", path, dozidicrashfmt_errorText(errno));
    return false;
  }
  return true;
}

// O_TMPFILE needs `folder` to be a directory on a file system that supports unnamed files;
// otherwise open fails and -1 is returned.
int dozidicrashfu_openUnnamedFile(const char* folder) { return openRetrying(folder, O_TMPFILE | O_WRONLY, 0644); }

bool dozidicrashfu_openBufferedWriterOnUnnamedFile(DozidiCrashBufferedWriter* writer, int fd, const char* path,
                                                   char* buffer, int bufferLength) {
  writer->buffer = buffer;
  writer->bufferLength = bufferLength;
  writer->position = 0;
  writer->fd = -1;
  // Without the right to link by descriptor, the file is named through its entry in /proc.
  char fdPath[40];
  dozidicrashfmt_format(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
  // AT_SYMLINK_FOLLOW makes linkat name the file the /proc entry refers to, not the entry itself.
  // linkat fails if `path` exists, so no file is overwritten.
  if (::linkat(AT_FDCWD, fdPath, AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
    DOZIDICRASHLOG_ERROR("Could not name crash report file %s: %s", path, dozidicrashfmt_errorText(errno));
    ::close(fd);
    return false;
  }
  writer->fd = fd;
  return true;
}

// Example: bufferLength 1024, position 1000, length 100: the 1000 bytes are flushed, then the 100
// copied in at 0. A length above 1024 is written straight to the descriptor after the flush, so
// the bytes keep their order.
bool dozidicrashfu_writeBufferedWriter(DozidiCrashBufferedWriter* writer, const char* bytes, int length) {
  if (length <= 0) return true;
  if (writer->bufferLength - writer->position < length) {
    // Without room in the buffer the bytes must not be taken in: copying after a failed flush
    // would run past the end of the caller's buffer.
    if (!dozidicrashfu_flushBufferedWriter(writer)) return false;
  }
  if (length <= writer->bufferLength - writer->position) {
    std::memcpy(writer->buffer + writer->position, bytes, static_cast<std::size_t>(length));
    writer->position += length;
    return true;
  }
  return dozidicrashfu_writeBytesToFD(writer->fd, bytes, length);
}

bool dozidicrashfu_flushBufferedWriter(DozidiCrashBufferedWriter* writer) {
  // A writer that is closed or holds no bytes succeeds without a system call.
  if (writer->fd <= 0 || writer->position <= 0) return true;
  if (!dozidicrashfu_writeBytesToFD(writer->fd, writer->buffer, writer->position)) return false;
  writer->position = 0;
  return true;
}

bool dozidicrashfu_closeBufferedWriter(DozidiCrashBufferedWriter* writer) {
  if (writer->fd <= 0) return true;
  const bool flushed = dozidicrashfu_flushBufferedWriter(writer);
  ::close(writer->fd);
  writer->fd = -1;
  return flushed;
}

namespace {

// Unread bytes move to the front, then one read fills the remaining room. At end of file the read
// returns 0 and this still returns true: callers find the end by seeing no new bytes. Writing the
// NUL at dataEndPos is in bounds because bufferLength is one less than the real buffer.
bool fillBufferedReader(DozidiCrashBufferedReader* reader) {
  if (reader->dataStartPos > 0) {
    const int unread = reader->dataEndPos - reader->dataStartPos;
    std::memmove(reader->buffer, reader->buffer + reader->dataStartPos, static_cast<std::size_t>(unread));
    reader->dataEndPos = unread;
    reader->dataStartPos = 0;
    reader->buffer[reader->dataEndPos] = '\0';
  }
  const int room = reader->bufferLength - reader->dataEndPos;
  if (room <= 0) return true;
  ssize_t count;
  count = foundation::retryOnInterrupt(
      [&] { return ::read(reader->fd, reader->buffer + reader->dataEndPos, static_cast<std::size_t>(room)); });
  if (count < 0) {
    DOZIDICRASHLOG_ERROR("Could not read: %s", dozidicrashfmt_errorText(errno));
    return false;
  }
  reader->dataEndPos += static_cast<int>(count);
  reader->buffer[reader->dataEndPos] = '\0';
  return true;
}

}  // namespace

// Requires bufferLength of at least 1. The usable length is one less, which keeps a byte free for
// the NUL after the data.
bool dozidicrashfu_openBufferedReader(DozidiCrashBufferedReader* reader, const char* path, char* buffer,
                                      int bufferLength) {
  buffer[0] = '\0';
  buffer[bufferLength - 1] = '\0';
  reader->buffer = buffer;
  reader->bufferLength = bufferLength - 1;
  reader->dataStartPos = 0;
  reader->dataEndPos = 0;
  reader->fd = openRetrying(path, O_RDONLY);
  if (reader->fd < 0) {
    DOZIDICRASHLOG_ERROR("Could not open file %s: %s", path, dozidicrashfmt_errorText(errno));
    return false;
  }
  return fillBufferedReader(reader);
}

// Example: data "ab\ncd", ch '\n', *length 10 copies "ab\n", sets *length to 3 and returns true;
// with *length 2 it copies "ab" and returns false. `dst` gets no NUL terminator.
bool dozidicrashfu_readBufferedReaderUntilChar(DozidiCrashBufferedReader* reader, int ch, char* dst, int* length) {
  int copied = 0;
  const int wanted = *length;
  bool found = false;
  while (copied < wanted && !found) {
    if (reader->dataStartPos >= reader->dataEndPos) {
      const int before = reader->dataEndPos - reader->dataStartPos;
      // The buffer is empty here, so a fill that adds no bytes means end of file or a read error,
      // and the copying stops.
      if (!fillBufferedReader(reader) || reader->dataEndPos - reader->dataStartPos == before) break;
    }
    while (copied < wanted && reader->dataStartPos < reader->dataEndPos) {
      const char c = reader->buffer[reader->dataStartPos++];
      dst[copied++] = c;
      if (static_cast<unsigned char>(c) == static_cast<unsigned>(ch)) {
        found = true;
        break;
      }
    }
  }
  *length = copied;
  return found;
}

// Resetting fd makes a second close do nothing.
void dozidicrashfu_closeBufferedReader(DozidiCrashBufferedReader* reader) {
  if (reader->fd <= 0) return;
  ::close(reader->fd);
  reader->fd = -1;
}
