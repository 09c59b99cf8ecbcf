#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/foundation/ValueFwd.h"

namespace browser {

/// Posted by the default notification centre on the main queue when a reload of this process has
/// waited a while (two seconds) for the browser's rule store because another program holds it (it
/// compiles rules of its own, or it is stopped and lets go of nothing until it is continued), again
/// when the holders change, and once more when that wait ends. User info: "lockFile"; "holders", the
/// words that name them ("process 1234 (fendrel compile), which is stopped"), empty once the wait
/// is over; "pid", the process id of the first of them (0 when none or unknown); "stopped", true
/// when one of them is stopped.
inline constexpr const char* ContentBlockerReloadWaitNotification = "ContentBlockerReloadWaitNotification";

/// The browser's content-blocker services (the platform's SFContentBlockerManager).
///
/// Both operations return at once and call their completion exactly once, later, on a thread of
/// the browser's own (never synchronously on the caller's thread, never on a caller's queue), so
/// a caller may block its own thread until the completion has run. The browser's state lives in
/// <device root>/browser/ (see ExtensionRegistry), read at each call.
class ContentBlockerManager {
 public:
  /// The largest rule file the browser reads, from an extension or from its own record of the
  /// rules applied (browser/applied/<id>.json): far above what the largest list WebKit takes
  /// (150,000 rules of a few hundred bytes) needs, and below what would strain the compile's
  /// memory. A larger file is refused unread, as is anything but a regular file under the name.
  static constexpr std::uint64_t kMaxRuleFileLength = 128 * 1024 * 1024;

  /// Asks the browser to reload the rules of the extension `identifier`: the browser runs the
  /// extension in an extension-host process of its own, reads the rule file it answers with,
  /// compiles it with WebKit into browser/filters/ in a compiler process of its own (its temporary
  /// files under browser/tmp/), records it as browser/applied/<id>.json and appends a line to
  /// browser/reload.log. The completion gets no error on success, otherwise:
  ///   SFErrorDomain 1  no extension installed under `identifier`;
  ///   SFErrorDomain 2  the extension answered with no readable attachment (also one that is no
  ///                    regular file, or is larger than kMaxRuleFileLength);
  ///   SFErrorDomain 3  the extension could not be run, failed, cancelled (its error underlying);
  ///                    the compiler could not be run, stopped ("the browser's compiler stopped:
  ///                    signal 6"), failed or did not finish within 60 seconds; or the load was
  ///                    made to fail by browser/control.json;
  ///   BrowserErrorDomain DamagedStateFile  a state file or the reload log under browser/ is
  ///                    damaged (not JSON, or no regular file in its place): nothing is done;
  ///   WebKit's error   the rule file was refused ("WebKitUserContentFilterError", code, message),
  ///                    also for more than 150,000 rules, which WebKit is not even asked to compile.
  /// A failed reload leaves the compiled list and the record of the last good one in place.
  /// A rule file the compiler ran out of time on is refused at once by later reloads (SFErrorDomain
  /// 3, saying so and what to do) until it changes or allowRetryOfTimedOutRules() is called.
  /// A null completion is allowed: the reload is done and nothing is called.
  ///
  /// When the program ends through foundation::ShutdownWork::exitProcess() during a reload (an
  /// interrupted tool, an app that quits), the reload's extension host and compiler are killed,
  /// a wait for the rule store that another program holds is given up, the reload's temporary
  /// files are removed before the process ends, and the completion is not called.
  ///
  /// The time limits of the extension and the compiler count the time this process runs: time in
  /// which it was stopped (and the compiler with it, by Ctrl-Z) does not count against them.
  ///
  /// browser/control.json, when present, injects faults for tests:
  ///   {"failNextReloads": N, "delaySeconds": d, "neverAnswer": bool, "compilerFault": "abort"|"hang",
  ///    "compilerTimeLimitSeconds": t, "compilerDelaySeconds": c}
  /// each reload first waits d seconds (on the dispatch clock); while N > 0 a reload fails with
  /// SFErrorDomain 3 and decrements N (a locked read-modify-write, so N reloads fail in total);
  /// with neverAnswer the completion is never called; with compilerFault every compile process
  /// aborts, or hangs until its time limit (on the dispatch clock) kills it; t (> 0) replaces the
  /// compiler's time limit of 60 seconds, so that a test can run a compile out of time quickly; c
  /// (> 0) makes each compile process wait c seconds (of the system's steady clock) before it
  /// compiles, as a large rule file keeps it busy.
  static void reloadContentBlocker(std::string identifier,
                                   std::function<void(std::optional<foundation::Error>)> completion);

  /// Lets the next reload of `identifier` compile the rule file the compiler last ran out of time
  /// on, for a user who asks for it again (a less loaded machine may well compile it in time).
  /// Errors: an identifier that cannot name an extension; a record that cannot be removed.
  static foundation::Result<void> allowRetryOfTimedOutRules(const std::string& identifier);

  /// Whether the compiler ran out of time on the last rule file of `identifier` it was handed, so
  /// that later reloads of that same file are refused until allowRetryOfTimedOutRules(). A file the
  /// compiler finished with since, compiled or refused, ends it.
  static bool ranOutOfTimeOnLastRules(const std::string& identifier);

  /// While a reload of this process waits for another program that holds the browser's rule
  /// store: the words that name that program, as in ContentBlockerReloadWaitNotification; none
  /// otherwise. Any thread.
  static std::optional<std::string> reloadWaitsFor();

  /// Asks whether the user enabled the extension `identifier` in the browser's settings. The
  /// completion gets the flag, or SFErrorDomain 1 when no such extension is installed. A null
  /// completion is allowed: nothing is called.
  static void getStateOfContentBlocker(
      std::string identifier,
      std::function<void(std::optional<bool> enabled, std::optional<foundation::Error> error)> completion);
};

}  // namespace browser
