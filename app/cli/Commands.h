#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/cli/AppSession.h"
#include "app/cli/CommandLine.h"

namespace fendrel::cli {

// Each command but lists, state and whitelist list (which only read what is stored) runs one
// launch of the app; each returns the exit status. Usage errors are found by
// the parser before a command runs; what a command finds wrong at run time (an unknown list, a
// failed compilation) ends it with kExitFailure and a message on standard error.

int runLaunch(const Invocation& invocation);
int runLists(const Invocation& invocation);
/// enable ID and disable ID.
int runEnable(const Invocation& invocation, bool enable);
int runWhitelist(const Invocation& invocation);
int runCompile(const Invocation& invocation);
int runState(const Invocation& invocation);
int runDemo(const Invocation& invocation);
/// Serves what the demo serves, without the app, until interrupted.
int runDemoServer(const Invocation& invocation);

/// Prints "fendrel: error: <message>" and returns kExitFailure.
int runtimeError(const std::string& message);

/// Launches the app in `session` and waits until it is quiet, then says what it knows of the
/// configuration (reportConfiguration). None when that went well, else the exit status to end
/// with (the message is printed).
std::optional<int> launchAndSettle(AppSession& session);
/// After the launch: when FENDREL_CONFIG_BASES is unset (only the placeholder hosts), says so at
/// once; with no configuration fetched before, that ends the command (the exit status is
/// returned), with one it goes on offline. None when the command goes on.
std::optional<int> checkConfigurationHost(const AppSession& session);
/// For the commands that only read (lists, state, whitelist list): opens the session read-only.
/// None when that went well, else the exit status to end with (the message is printed).
std::optional<int> openReadOnly(AppSession& session);
/// Waits until the app is quiet again. None when it is, else the exit status to end with.
std::optional<int> settle(AppSession& session);
/// Puts back what a change replaced; errors when the settings cannot be stored.
using UndoChange = std::function<foundation::Result<void>()>;
/// After a change that compiles: waits until quiet, then judges the compilations since `mark`.
/// `what` names the change for the message ("enable list 'a'"). A change the browser can never
/// take (too many rules, a refused rule file) is undone with `undo`, so that what the settings
/// show is what the browser holds; a change that failed for a passing reason is kept, and the
/// message says that it waits to be applied.
int settleAndJudge(AppSession& session, const AppSession::CompileMark& mark, const std::string& what,
                   const UndoChange& undo = nullptr);
/// Whether the browser has what is stored: the enabled lists and the whitelist, judged by the rule
/// file it applies (SharedAux::appliedSettings), whatever program handed it that file.
bool storedSettingsApplied();
/// After the app is quiet and the browser has what is stored: warns of each enabled list that left
/// the catalogue (it has no rules to give), and fails naming each enabled list without a rule file
/// and why, saying what the browser has; kExitSuccess when there is none.
int reportEnabledListsWithoutRules(const AppSession& session);
/// The end of a command that brings the browser's rules up to date (`what`: "compile"): judged by
/// what is stored against what the browser has, never by what the run did alone. Fails while
/// anything waits to be applied, with the last failure of the compilations since `mark` and the
/// command to run; fails when one of them failed, though the browser has the stored settings;
/// else as reportEnabledListsWithoutRules.
int judgeWhatTheBrowserHas(const AppSession& session, const AppSession::CompileMark& mark, const std::string& what);

}  // namespace fendrel::cli
