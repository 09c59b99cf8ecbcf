// fendrel-browser-compiler: compiles one content-blocker rule file with WebKit, in a process of its
// own, so that a crash or a hang of the engine's compiler costs the browser one reload, never the
// program that asked for it.
//
//   fendrel-browser-compiler [--fault abort|hang] [--delay SECONDS] STORE IDENTIFIER SOURCE
//
// Compiles the rule file SOURCE and stores the compiled list under IDENTIFIER in the folder STORE,
// then prints the outcome as one JSON line on standard output:
//   {"compiled":true}                                         WebKit accepted the file
//   {"error":{"domain":"…","code":0,"description":"…"}}     WebKit refused it
//   {"failure":"…"}                                           the source could not be read
// Exit status 0 when WebKit answered, 1 on a failure, 2 on a usage error. WebKit's temporary files
// go to $TMPDIR, which the browser points at a folder of its own.
//
// --fault makes the process abort or hang before it compiles, and --delay makes it wait before it
// compiles (saying so on standard error first): the browser's failure injection uses them to show
// what a crash, a hang or a long compile of the engine does.

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/browser/ContentRuleListStore.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"

namespace {

/// Prints the answer line and ends the process at once: WebKit's thread is still running, and
/// the static destructors of a normal exit would pull its state from under it.
[[noreturn]] void answer(const foundation::Value& value, int status) {
  auto text = foundation::JSONSerialization::dataWithJSONObject(
      value, foundation::JSONWritingOptions::WithoutEscapingSlashes);
  const std::string line = text ? *text : std::string("{\"failure\":\"cannot write the answer\"}");
  const bool written = foundation::Console::writeLine(STDOUT_FILENO, line) == 0;
  ::_exit(written && text ? status : 1);
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

/// Waits `seconds` of the steady clock, which runs on while the process is stopped.
void delay(double seconds) {
  timespec until {};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  const double whole = std::floor(seconds);
  until.tv_sec += static_cast<time_t>(whole);
  until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  if (until.tv_nsec >= 1'000'000'000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  foundation::Console::openClosedStandardStreams();
  // A browser that has gone before the answer makes its write fail, and the process ends with 1.
  foundation::Console::ignoreBrokenPipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string fault;
  double delaySeconds = 0;
  bool usable = true;
  if (args.size() >= 2 && args[0] == "--fault") {
    fault = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() >= 2 && args[0] == "--delay") {
    char* end = nullptr;
    delaySeconds = std::strtod(args[1].c_str(), &end);
    usable = end && *end == '\0' && std::isfinite(delaySeconds) && delaySeconds >= 0 && delaySeconds < 86400;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!usable || args.size() != 3 || args[0].empty() || args[1].empty() || args[2].empty() ||
      !(fault.empty() || fault == "abort" || fault == "hang")) {
    (void)foundation::Console::writeLine(
        STDERR_FILENO, "Usage: fendrel-browser-compiler [--fault abort|hang] [--delay SECONDS] STORE IDENTIFIER SOURCE");
    return 2;
  }
  // The compile is the browser's errand: when the thread that started it goes away, so does it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);

  if (fault == "abort") std::abort();
  if (fault == "hang") hang();
  if (delaySeconds > 0) {
    // Said first, so that a test can tell the compile is under way.
    (void)foundation::Console::writeLine(STDERR_FILENO, "fendrel-browser-compiler: waiting " +
                                                            std::to_string(delaySeconds) +
                                                            " seconds before compiling, as asked");
    delay(delaySeconds);
  }

  auto source = foundation::FileManager::defaultManager().readFile(args[2]);
  if (!source) answer(foundation::Dictionary{{"failure", source.error().localizedDescription()}}, 1);
  auto compiled = browser::ContentRuleListStore::compile(args[0], args[1], source->view());
  if (compiled) answer(foundation::Dictionary{{"compiled", true}}, 0);
  const foundation::Error& error = compiled.error();
  answer(foundation::Dictionary{{"error", foundation::Dictionary{{"domain", error.domain()},
                                                                 {"code", error.code()},
                                                                 {"description", error.localizedDescription()}}}},
         0);
}
