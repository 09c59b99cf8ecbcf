// A program that starts the reporter with its crash integration, as an app does, and then ends
// the way its first argument says:
//   next_launch_child <null|null-full-disk|null-disk-full-at-<bytes>|null-disk-filled|abort|throw|sigsegv-sent|start|start-full-disk|start-plain> <DSN>
// "start" starts, waits until what it has to send is sent, and exits 0; "start-full-disk" does the
// same where no file may grow; "start-plain" does the same without the crash integration (the
// reference of the start-up benchmark). The crash modes set a
// tag, an extra, a user and a breadcrumb first, so that the next launch can find them;
// "null-full-disk" crashes when no file may grow any more, as on a full disk, and
// "null-disk-full-at-<bytes>" when no file may grow past that many bytes; "sigsegv-sent" is
// ended by a SIGSEGV that a process sent; "null-disk-filled" fills the device root's file system
// after the start ("filler" in it), then crashes.
#include <sys/resource.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiUser.h"
#include "dozidi-cocoa/Sources/DozidiCrash/DozidiCrash.h"
#include "platform/foundation/ShutdownWork.h"

extern "C" {

volatile int* volatile g_nullPointer = nullptr;

__attribute__((noinline)) void next_launch_dereference_null() {
  *g_nullPointer = 42;
}

__attribute__((noinline)) void next_launch_abort() { std::abort(); }

__attribute__((noinline)) void next_launch_throw() { throw std::runtime_error("e2e boom"); }

}  // extern "C"

namespace {

/// Files may be created but not grow past `bytes`: writes beyond fail with EFBIG instead of
/// raising SIGXFSZ.
void fillTheDisk(rlim_t bytes = 0) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit noGrowth{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &noGrowth);
}

/// Writes "<device root>/filler" until the file system has no space left.
void fillTheFileSystem() {
  const char* root = std::getenv("FENDREL_DEVICE_ROOT");
  if (root == nullptr) return;
  std::FILE* filler = std::fopen((std::string(root) + "/filler").c_str(), "wb");
  if (filler == nullptr) return;
  static char chunk[4096];
  while (std::fwrite(chunk, 1, sizeof chunk, filler) == sizeof chunk && std::fflush(filler) == 0) {
  }
  std::fclose(filler);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <null|null-full-disk|null-disk-full-at-<bytes>|null-disk-filled|abort|throw|sigsegv-sent|start|start-full-disk|start-plain> <DSN>\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string dsn = argv[2];
  if (mode == "start-full-disk") fillTheDisk();
  if (mode != "start-plain") DozidiCrashIntegration::registerWithSDK();
  // Memory introspection stays on, as in the app's programs.
  DozidiSDK::startWithConfigureOptions([&](DozidiOptions& options) {
    options.setDsn(dsn);
    options.releaseName = "next-launch@1.0";
    options.debug = true;
    options.setIntegrations({"DozidiCrashIntegration"});
    // What an app bundle names as its executable: its frames are the app's own.
    options.addInAppInclude("next_launch_child");
  });
  if (mode == "start" || mode == "start-full-disk" || mode == "start-plain") {
    DozidiSDK::flush(10);
    // As the programs end: through the work registered for their end.
    foundation::ShutdownWork::exitProcess(0);
  }
  DozidiSDK::startSession();
  DozidiSDK::configureScope([](DozidiScope& scope) {
    scope.setTagValue("one", "launch");
    scope.setExtraValue(foundation::Value(7), "answer");
  });
  DozidiSDK::setUser(DozidiUser::initWithUserId("user-1"));
  auto crumb = DozidiBreadcrumb::initWithLevel(DozidiEventLevel::Info, "e2e");
  crumb->message = "before the crash";
  DozidiSDK::addBreadcrumb(crumb);
  DozidiSDK::flush(10);
  if (mode == "null-full-disk") {
    fillTheDisk();
    next_launch_dereference_null();
  }
  if (constexpr std::string_view kFullAt = "null-disk-full-at-"; mode.starts_with(kFullAt)) {
    fillTheDisk(std::strtoull(mode.c_str() + kFullAt.size(), nullptr, 10));
    next_launch_dereference_null();
  }
  if (mode == "null") next_launch_dereference_null();
  if (mode == "null-disk-filled") {
    fillTheFileSystem();
    next_launch_dereference_null();
  }
  if (mode == "abort") next_launch_abort();
  if (mode == "throw") next_launch_throw();
  if (mode == "sigsegv-sent") kill(getpid(), SIGSEGV);
  std::fprintf(stderr, "mode %s did not crash\n", mode.c_str());
  return 1;
}
