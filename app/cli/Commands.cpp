/*
 * Holds the table of commands and the helpers the commands share to run one app session and turn
 * its outcome into an exit status and messages on standard error. A command makes an AppSession,
 * takes a compile mark, launches, checks the configuration hosts, waits until quiet with settle,
 * and lets reportConfiguration speak. It then judges the compilations since the mark against what
 * SharedAux::appliedSettings says the browser holds. Helpers returning std::optional<int> give
 * none to go on and a status, already printed, to end with.
 */
#include "app/cli/Commands.h"

#include "app/cli/ChangeVerdict.h"
#include "app/cli/ConfigurationReport.h"
#include "app/cli/EventLog.h"
#include "app/cli/ExtensionState.h"
#include "app/cli/StartChecks.h"
#include "app/core/AppEnd.h"
#include "app/core/AppliedSettings.h"
#include "app/core/ListElement.h"
#include "app/core/SharedAux.h"
#include "app/core/Singleton.h"
#include "platform/cli/ShownText.h"

namespace fendrel::cli {

namespace {

// The order of the entries is the order of --help. The enable and disable entries are lambdas
// without captures, so they convert to the plain function pointer in Command::run and the array
// stays constexpr.
constexpr Command kCommands[] = {
    {"launch", CommandArguments::None,
     "  launch                 start the app and wait until it is quiet (configuration answered,\n"
     "                         lists downloaded, compilation and reload answered)\n",
     runLaunch},
    {"lists", CommandArguments::None,
     "  lists                  print the catalogue's filter lists with their states, as stored\n", runLists},
    {"enable", CommandArguments::ListID, "  enable ID              enable the filter list ID and compile\n",
     [](const Invocation& invocation) { return runEnable(invocation, true); }},
    {"disable", CommandArguments::ListID, "  disable ID             disable the filter list ID and compile\n",
     [](const Invocation& invocation) { return runEnable(invocation, false); }},
    {"whitelist", CommandArguments::WhitelistAction,
     "  whitelist list         print the whitelist with each entry's position, as stored\n"
     "  whitelist add SITE     whitelist SITE and compile\n"
     "  whitelist remove N     remove the whitelist entry at position N and compile\n"
     "  whitelist enable N     enable the whitelist entry at position N and compile\n"
     "  whitelist disable N    disable the whitelist entry at position N and compile\n",
     runWhitelist},
    {"compile", CommandArguments::None,
     "  compile [--force]      compile the enabled lists and the whitelist and reload the extension\n", runCompile},
    {"state", CommandArguments::None, "  state                  print the app's stored settings as JSON\n", runState},
    {"demo", CommandArguments::None,
     "  demo                   serve a demo configuration and three demo lists on loopback, then\n"
     "                         launch, enable a second list, whitelist a site, compile and summarise\n",
     runDemo},
    {"demo-server", CommandArguments::None,
     "  demo-server            serve the demo configuration, its lists and their icons on loopback\n"
     "                         until interrupted; prints the base URL for FENDREL_CONFIG_BASES\n",
     runDemoServer},
};

}  // namespace

// The span views a namespace-scope array, so it stays valid for the whole program.
std::span<const Command> commandTable() { return kCommands; }

// Every runtime failure goes through here, so each ends with the same prefix and with
// kExitFailure.
int runtimeError(const std::string& message) {
  EventLog::shared().diagnostic(std::string(kProgram) + ": error: " + message);
  return kExitFailure;
}

// Quiet lets the command go on and an interrupt ends it with 130. Only a timeout falls through to
// the explanation below, which ends with kExitTimeout unless no configuration is known.
std::optional<int> settle(AppSession& session) {
  switch (session.runUntilQuiet()) {
    case AppSession::Wait::Quiet:
      return std::nullopt;
    case AppSession::Wait::Interrupted:
      EventLog::shared().diagnostic(std::string(kProgram) + ": interrupted");
      return kExitInterrupted;
    case AppSession::Wait::TimedOut:
      break;
  }
  // With no configuration at all, that is what went wrong, whatever else was still under way.
  if (!session.configurationSource()) return reportConfiguration(session);
  // The awaited work is joined with "; ", for example "downloading 'a'; compiling". When the list
  // is empty, a generic phrase stands in.
  std::string awaited;
  for (const std::string& work : session.awaitedWork()) awaited += (awaited.empty() ? "" : "; ") + work;
  const std::string limit = EventLog::jsonText(session.timeoutSeconds());
  // The singular "second" is used only when the formatted limit is exactly "1".
  EventLog::shared().diagnostic(std::string(kProgram) + ": error: gave up after " + limit +
                                (limit == "1" ? " second" : " seconds") + " (--timeout) while the app still waited for " +
                                (awaited.empty() ? std::string("its work to end") : awaited) +
                                " (try a longer --timeout)");
  return kExitTimeout;
}

// When FENDREL_CONFIG_BASES names real hosts, there is nothing to say here. This runs right after
// the launch, so a device root with no cached configuration fails at once instead of waiting out
// --timeout.
std::optional<int> checkConfigurationHost(const AppSession& session) {
  if (!onlyBuiltInConfigurationHosts()) return std::nullopt;
  // With what an earlier run fetched the app works offline; without it, it could only wait for
  // hosts that never answer.
  if (session.configurationSource()) {
    EventLog::shared().diagnostic(std::string(kProgram) + ": warning: " + noConfigurationHostAdvice() +
                                  "; working offline with the configuration an earlier run fetched");
    return std::nullopt;
  }
  return runtimeError("cannot start the app without a configuration, and none was fetched on this device root "
                      "before: " + noConfigurationHostAdvice());
}

std::optional<int> launchAndSettle(AppSession& session) {
  // Launch failures are about preparing the device root, and they stop the command before any host
  // check or wait.
  auto launched = session.launch();
  if (!launched) {
    return runtimeError("cannot prepare the device root: " + shownReason(launched.error().localizedDescription()));
  }
  if (auto status = checkConfigurationHost(session)) return status;
  if (auto status = settle(session)) return status;
  // Even after a quiet settle, the configuration may be cached or missing. reportConfiguration
  // then warns, or fails with kExitFailure.
  return reportConfiguration(session);
}

std::optional<int> openReadOnly(AppSession& session) {
  auto opened = session.openReadOnly();
  if (!opened) return runtimeError("cannot prepare the device root: " + shownReason(opened.error().localizedDescription()));
  return std::nullopt;
}

// A failed compilation still ends in kExitFailure, even when the undo succeeded. The undo only
// keeps the stored settings matching the browser.
int settleAndJudge(AppSession& session, const AppSession::CompileMark& mark, const std::string& what,
                   const UndoChange& undo) {
  if (auto status = settle(session)) return *status;
  auto outcome = session.compileOutcomeSince(mark);
  if (outcome.ok) return kExitSuccess;
  std::string message = "cannot " + what + ": " + shownReason(outcome.detail);
  // Whether the change is kept and what applies it is the verdict's to say, the program's last line.
  if (undo && outcome.refusedForGood) {
    auto undone = undo();
    if (undone) {
      ChangeVerdict::shared().undone();
      message += "; the change is undone and the earlier rules stay in force";
    } else {
      message += "; the change could not be undone: " + shownReason(undone.error().localizedDescription());
    }
  }
  return runtimeError(message);
}

bool storedSettingsApplied() { return SharedAux::shared().appliedSettings().applied(); }

// The warnings about lists that left the catalogue never fail the command. Only enabled lists
// without a rule file do.
int reportEnabledListsWithoutRules(const AppSession& session) {
  const AppliedSettings judged = SharedAux::shared().appliedSettings();
  const std::string program = kProgram;
  // A list the catalogue dropped has no rules to give: the browser rightly has none of them, and
  // the ID only waits for the user to clear it.
  for (const auto& id : judged.listsNotInCatalogue) {
    EventLog::shared().diagnostic(program + ": warning: the enabled list " + quotedText(id) +
                                  " has left the catalogue, so the browser has none of its rules; `" + program +
                                  " disable " + shownText(id) + "` clears it");
  }
  // A compilation leaves out an enabled list without a rule file; the browser then has none of its
  // rules, which must not pass for success. It has the rest.
  std::string missing;
  for (const auto& id : judged.listsWithoutRuleFile) {
    auto element = session.listElement(id);
    // The reason shown is the list's last download failure. When there is no element or no
    // recorded failure, it falls back to "not downloaded yet".
    const std::string reason =
        element ? element->obj().lastDownloadFailure().value_or("not downloaded yet") : "not downloaded yet";
    if (!missing.empty()) missing += ", ";
    // The entries are joined with ", ", as in "'a' (not downloaded yet), 'b' (timed out)".
    missing += quotedText(id) + " (" + shownReason(reason) + ")";
  }
  if (missing.empty()) return kExitSuccess;
  return runtimeError("the browser has the rules of the other enabled lists and of the whitelist, but none of the "
                      "rules of these enabled lists: " + missing + "; each waits for a download that brings a rule "
                      "list, which every start tries (`" + program + " launch`), or `" + program +
                      " disable ID` takes it back");
}

// Success here requires that the browser holds the stored settings. A good outcome for this run
// alone is not enough.
int judgeWhatTheBrowserHas(const AppSession& session, const AppSession::CompileMark& mark, const std::string& what) {
  const AppliedSettings judged = SharedAux::shared().appliedSettings();
  const auto outcome = session.compileOutcomeSince(mark);
  if (!judged.applied()) {
    // When both flags are set, the message names both. With only enabledListsWait it names the
    // lists, and otherwise it names the whitelist.
    const std::string waiting = judged.enabledListsWait && judged.whitelistWaits ? "the enabled lists and the whitelist"
                                : judged.enabledListsWait                      ? "the enabled lists"
                                                                               : "the whitelist";
    // Which lists wait, by name: a new version of a list waits as a list switched on does.
    std::string lists;
    for (const auto& id : judged.listsWaiting) lists += (lists.empty() ? "" : ", ") + quotedText(id);
    // For a single ID this reads "'a' waits". For two it reads "'a', 'b' wait".
    if (!lists.empty()) lists += judged.listsWaiting.size() == 1 ? " waits" : " wait";
    const std::string reason = outcome.ok ? "" : shownReason(outcome.detail);
    // The "; " separator goes in only when both the waiting lists and the failure reason are
    // non-empty. Otherwise whichever one exists stands alone.
    const std::string detail = lists.empty() || reason.empty() ? lists + reason : lists + "; " + reason;
    std::string message = "cannot " + what + ": the browser does not have " + waiting + " as stored";
    if (!detail.empty()) message += " (" + detail + ")";
    // The same advice as every other program gives in this state.
    return runtimeError(withWhatAppliesAWaitingChange(message + "; the change waits to be applied"));
  }
  // When the stored settings are applied, a failed compilation means an earlier rule file is still
  // in force.
  if (!outcome.ok) {
    return runtimeError("cannot " + what + ": " + shownReason(outcome.detail) +
                        "; the browser keeps its rules, which hold the stored lists and whitelist");
  }
  return reportEnabledListsWithoutRules(session);
}

int runLaunch(const Invocation& invocation) {
  const std::string what = "bring the browser's rules up to date";
  AppSession session(invocation.timeoutSeconds);
  // The mark is taken before the launch, so the compilations the launch itself starts count in the
  // final judgement.
  const auto mark = session.compileMark();
  auto launched = session.launch();
  if (!launched) {
    return runtimeError("cannot prepare the device root: " + shownReason(launched.error().localizedDescription()));
  }
  if (auto status = checkConfigurationHost(session)) return *status;
  warnWhenExtensionSwitchedOff();
  // The launch is about the user's rules: lists the user did not enable may still be downloading
  // when the time is up, as they go on doing in the app.
  if (session.runUntilQuiet() == AppSession::Wait::TimedOut && session.quietButForOtherDownloads()) {
    const std::size_t downloading = session.listsStillDownloading();
    EventLog::shared().diagnostic(std::string(kProgram) + ": warning: " + std::to_string(downloading) +
                                  (downloading == 1 ? " list was" : " lists were") +
                                  " still downloading when the time was up; a later start downloads them");
  } else if (auto status = settle(session)) {
    return *status;
  }
  // reportConfiguration returns a status only when no configuration is known. A cached
  // configuration only warns and lets the judgement follow.
  if (auto status = reportConfiguration(session)) return *status;
  return judgeWhatTheBrowserHas(session, mark, what);
}

}  // namespace fendrel::cli
