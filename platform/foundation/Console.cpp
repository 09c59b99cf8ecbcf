#include "platform/foundation/Console.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SystemCalls.h"

namespace foundation {

namespace {

// Moves a terminal's cursor to the start of the line and clears the line.
constexpr std::string_view kClearLine = "\r\x1b[K";

struct ConsoleState {
  /// Held for each write: one line at a time, whoever writes it.
  std::mutex mutex;
  std::vector<Console::Capture*> captures;  ///< innermost last
  /// A progress line stands on standard error, without its line break.
  bool progressShown = false;
};

ConsoleState& consoleState() {
  static foundation::NeverDestroyed<ConsoleState> state;
  return *state;
}

/// Writes `text` to `fd` with the lock held; clears a progress line first, in the same write where
/// the text goes to standard error.
int writeLocked(ConsoleState& state, int fd, std::string text) {
  if (state.progressShown) {
    state.progressShown = false;
    if (fd == STDERR_FILENO) {
      text.insert(0, kClearLine);
    } else {
      (void)writeFully(STDERR_FILENO, kClearLine);
    }
  }
  return writeFully(fd, text);
}

}  // namespace

void Console::print(std::string_view line) {
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  if (!state.captures.empty()) {
    auto& text = state.captures.back()->text_;
    text.append(line);
    text.push_back('\n');
    return;
  }
  std::string text(line);
  text.push_back('\n');
  // Nobody may read the app's console lines; they are never a result to fail on.
  (void)writeLocked(state, STDOUT_FILENO, std::move(text));
}

int Console::writeLine(int fd, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  return writeLocked(state, fd, std::move(text));
}

int Console::writeText(int fd, std::string_view text) {
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  return writeLocked(state, fd, std::string(text));
}

void Console::showProgress(std::string_view text) {
  // Back to the start of the line, the text, then the rest of the line cleared.
  std::string line = "\r";
  line.append(text);
  line.append("\x1b[K");
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  (void)writeFully(STDERR_FILENO, line);
  state.progressShown = true;
}

void Console::endProgress() {
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  if (!state.progressShown) return;
  (void)writeFully(STDERR_FILENO, kClearLine);
  state.progressShown = false;
}

void Console::ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void Console::openClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, as those below it are open by now.
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened < 0 || opened == fd) continue;
    (void)::dup2(opened, fd);
    ::close(opened);
  }
}

void Console::runLeavingOutErrorLines(void (*work)(), std::string_view leftOut) {
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  std::fflush(stderr);
  FileDescriptor saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  FileDescriptor capture(::memfd_create("stderr", MFD_CLOEXEC));
  if (!saved || !capture || ::dup2(capture.get(), STDERR_FILENO) < 0) {
    work();
    return;
  }
  work();
  std::fflush(stderr);
  (void)::dup2(saved.get(), STDERR_FILENO);
  std::string written;
  if (::lseek(capture.get(), 0, SEEK_SET) != 0 || readFully(capture.get(), written) != 0) return;
  std::string kept;
  for (std::size_t start = 0; start < written.size();) {
    const std::size_t end = std::min(written.find('\n', start), written.size() - 1) + 1;
    const std::string_view line(written.data() + start, end - start);
    if (!line.starts_with(leftOut)) kept += line;
    start = end;
  }
  if (!kept.empty()) (void)writeLocked(state, STDERR_FILENO, std::move(kept));
}

// Declared for tests in tests/ConsoleCapture.h.
std::unique_ptr<Console::Capture> captureConsoleForTesting();

std::unique_ptr<Console::Capture> captureConsoleForTesting() {
  auto capture = std::make_unique<Console::Capture>();
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  state.captures.push_back(capture.get());
  return capture;
}

Console::Capture::~Capture() {
  auto& state = consoleState();
  std::lock_guard lock(state.mutex);
  std::erase(state.captures, this);
}

std::string Console::Capture::text() const {
  std::lock_guard lock(consoleState().mutex);
  return text_;
}

}  // namespace foundation
