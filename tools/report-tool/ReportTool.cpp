// fendrel-report: checks a DSN. Starts the crash reporter with it, captures a number of messages
// or errors, waits for their upload, and says what became of them: how many envelopes reached the
// service, how many it accepted, how many events the reporter dropped unsent (and why), and how
// many envelopes are left in the reporter's cache (the next process with the same DSN sends those
// first).
//
//   fendrel-report --dsn DSN [--messages N] [--errors N] [--flush SECONDS]
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include "app/core/CrashReportingDSN.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiHttpTransport.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiTransportAdapter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/EndSignals.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URLResponse.h"
#include "platform/foundation/ShutdownWork.h"

namespace {

constexpr const char* kTool = "fendrel-report";
// A check needs a few envelopes; a bound keeps a mistyped count from filling the disk and the
// service (the cache keeps only its newest envelopes anyway).
constexpr long kMostCaptures = 1000;
// Long enough for a slow service to answer a few envelopes, short enough for a silent one to be
// named soon.
constexpr double kDefaultFlushSeconds = 10;
constexpr double kMostFlushSeconds = 3600;

constexpr const char* kUsage = "Usage: fendrel-report --dsn DSN [--messages N] [--errors N] [--flush SECONDS]\n";

constexpr const char* kHelp =
    "Usage: fendrel-report --dsn DSN [OPTION]...\n"
    "Checks a DSN: starts the crash reporter with it, captures messages or errors, sends them (after\n"
    "what earlier runs with the same DSN left in the reporter's cache) and says how many envelopes\n"
    "were sent, how many the service accepted, how many events the reporter dropped unsent and why\n"
    "(its cache holds 30 envelopes), and how many envelopes are left in the cache, and where.\n"
    "\n"
    "Options:\n"
    "  --dsn DSN          the crash-reporting address, http://KEY@HOST:PORT/PROJECT, KEY 32\n"
    "                     hexadecimal digits (required)\n"
    "  --messages N       capture N messages, 0 to 1000 [default: 1 when no --errors is given, else 0]\n"
    "  --errors N         capture N errors, 0 to 1000 [default: 0]; --messages and --errors both 0\n"
    "                     is a usage error: nothing would be sent\n"
    "  --flush SECONDS    wait up to SECONDS for the uploads, 0 to 3600 [default: 10]; with 0 what\n"
    "                     was not sent at once stays in the cache for the next run\n"
    "  -h, --help         print this text and exit\n"
    "\n"
    "Exit status: 0 every envelope delivered and accepted, 1 the reporter did not start, dropped\n"
    "something unsent, or an envelope was refused or not delivered within --flush, 2 usage error,\n"
    "130 interrupted (SIGINT), 143 terminated (SIGTERM).\n";

/// Writes `line` to standard error whole, through the one writer of the process's lines.
void say(const std::string& line) { (void)foundation::Console::writeLine(STDERR_FILENO, line); }

int usageError(const std::string& message) {
  std::string text = message.empty() ? "" : std::string(kTool) + ": " + message + "\n";
  text += kUsage;
  say(text + "Try '" + kTool + " --help' for more information.");
  return 2;
}

std::optional<long> count(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > kMostCaptures) return std::nullopt;
  return value;
}

std::optional<double> seconds(std::string_view text) {
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0 || value > kMostFlushSeconds) return std::nullopt;
  return value;
}

struct Arguments {
  std::string dsn;
  std::optional<long> messages;
  long errors = 0;
  double flush = kDefaultFlushSeconds;
};

/// The arguments, or the exit status of a usage error already reported.
std::variant<Arguments, int> parse(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg != "--dsn" && arg != "--messages" && arg != "--errors" && arg != "--flush") {
      return usageError("unknown option '" + std::string(arg) + "'");
    }
    if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value");
    const std::string_view value = argv[++i];
    if (arg == "--dsn") {
      parsed.dsn = value;
    } else if (arg == "--flush") {
      auto flush = seconds(value);
      if (!flush) return usageError("--flush takes a number of seconds from 0 to 3600, not '" + std::string(value) + "'");
      parsed.flush = *flush;
    } else {
      auto number = count(value);
      if (!number) return usageError(std::string(arg) + " takes a whole number from 0 to 1000, not '" + std::string(value) + "'");
      if (arg == "--messages") parsed.messages = *number;
      else parsed.errors = *number;
    }
  }
  if (parsed.dsn.empty()) return usageError("--dsn is required");
  // The rule every program applies to FENDREL_DSN, so that a DSN this tool checked is one the
  // app takes.
  if (auto checked = fendrel::checkCrashReportingAddress(parsed.dsn); !checked) {
    return usageError("not a DSN: '" + parsed.dsn + "': " + checked.error().localizedDescription());
  }
  if (!parsed.messages) parsed.messages = parsed.errors == 0 ? 1 : 0;
  // A check that captures nothing would send nothing of its own and prove nothing of the DSN.
  if (*parsed.messages == 0 && parsed.errors == 0) {
    return usageError("nothing to send: --messages 0 and --errors 0 capture nothing; give either a count from 1");
  }
  return parsed;
}

std::size_t envelopesIn(const std::string& folder) {
  std::error_code error;
  std::size_t files = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files++;
  }
  return files;
}

/// A reason quoted inside a sentence of ours.
std::string withoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

/// A number of seconds as %g writes it (at most six significant digits, no trailing zeros).
std::string shownSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string envelopes(std::uint64_t number) {
  return std::to_string(number) + (number == 1 ? " envelope" : " envelopes");
}

/// Ends the tool for a caught SIGINT or SIGTERM, saying what stays in the cache.
[[noreturn]] void endInterrupted(const std::string& folder) {
  say(std::string(kTool) + ": interrupted; " + envelopes(envelopesIn(folder)) + " left in " + folder +
      " (the next run with this DSN sends them)");
  // Upload threads may still run: end without tearing down what they use.
  foundation::ShutdownWork::exitProcess(dispatch::endSignalExitStatus());
}

/// Waits up to `timeout` for the uploads, on a thread of its own, so that the main thread ends the
/// tool at once on SIGINT or SIGTERM. True when the send cycles came to their end in time.
bool flushUnlessInterrupted(const std::shared_ptr<DozidiClient>& client, double timeout, const std::string& folder) {
  auto finished = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 ended, 2 timed out
  std::thread([client, timeout, finished] {
    finished->store(client->flush(timeout) ? 1 : 2);
    dispatch::wakeMainLoop();
  }).detach();
  dispatch::runMainLoopUntil([&] { return finished->load() != 0 || dispatch::caughtEndSignal() != 0; },
                             dispatch::kForever, dispatch::Recheck::Never);
  if (dispatch::caughtEndSignal() != 0) endInterrupted(folder);
  return finished->load() == 1;
}

std::string counted(std::uint64_t number, const char* one, const char* many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

/// The items of a category, as a person calls them.
std::string items(DozidiDataCategory category, std::uint64_t number) {
  switch (category) {
    case DozidiDataCategory::Error: return counted(number, "event", "events");
    case DozidiDataCategory::Session: return counted(number, "session", "sessions");
    case DozidiDataCategory::Transaction: return counted(number, "transaction", "transactions");
    case DozidiDataCategory::Attachment: return counted(number, "attachment", "attachments");
    case DozidiDataCategory::Profile: return counted(number, "profile", "profiles");
    case DozidiDataCategory::UserFeedback: return counted(number, "user feedback report", "user feedback reports");
    // The notes an envelope carries for the service of what the reporter lost before (client
    // reports), and items of kinds the reporter does not name.
    default: return counted(number, "loss report", "loss reports");
  }
}

/// What items of a category are, where their name alone does not say it.
std::string whatTheyAre(DozidiDataCategory category) {
  switch (category) {
    case DozidiDataCategory::Error:
    case DozidiDataCategory::Session:
    case DozidiDataCategory::Transaction:
    case DozidiDataCategory::Attachment:
    case DozidiDataCategory::Profile:
    case DozidiDataCategory::UserFeedback: return "";
    default: return "notes the reporter adds to its envelopes to tell the service how many items it lost before; ";
  }
}

/// Why the reporter threw items away, and what to do about it.
std::string why(DozidiDiscardReason reason, std::uint64_t cacheSize) {
  switch (reason) {
    case DozidiDiscardReason::CacheOverflow:
      return "its cache holds at most " + std::to_string(cacheSize) +
             " envelopes and removed the oldest, as they were captured faster than the service took them: "
             "capture fewer at a time";
    case DozidiDiscardReason::RateLimitBackoff: return "the service limited the rate: try again later";
    case DozidiDiscardReason::NetworkError: return "their upload failed";
    case DozidiDiscardReason::QueueOverflow: return "the reporter's queue was full";
    default: return "the reporter's " + nameForDozidiDiscardReason(reason) + " rule";
  }
}

/// What a refusal with `status` means, and what to do.
std::string refusalAdvice(int status) {
  if (status >= 500) return "the service failed; try again later";
  if (status == 429) return "the service limited the rate; try again later";
  if (status == 401 || status == 403 || status == 404) return "check the DSN's key and project id";
  return "HTTP " + std::to_string(status) + " is " + foundation::HTTPURLResponse::localizedStringForStatusCode(status);
}

/// Prints what became of the captures and envelopes and returns the exit status.
int report(long captured, std::uint64_t cacheSize, const DozidiDeliveryCounts& counts, bool flushed, double timeout,
           const std::string& folder, const std::string& endpoint) {
  const std::size_t left = envelopesIn(folder);
  std::uint64_t droppedEvents = 0;
  std::uint64_t droppedItems = 0;
  std::string drops;
  for (const auto& [kind, number] : counts.dropped) {
    if (kind.first == DozidiDataCategory::Error) droppedEvents += number;
    droppedItems += number;
    drops += (drops.empty() ? "" : "; ") + items(kind.first, number) + " (" + whatTheyAre(kind.first) +
             why(kind.second, cacheSize) + ")";
  }
  std::string summary = "captured " + counted(captured, "event", "events") + "; sent " +
                        envelopes(counts.accepted + counts.refused) + " to " + endpoint + ": " +
                        std::to_string(counts.accepted) + " accepted";
  if (counts.refused > 0) {
    summary += ", " + std::to_string(counts.refused) + " refused (HTTP " + std::to_string(counts.lastRefusalStatus) + ")";
  }
  summary += "; " + counted(droppedEvents, "event", "events") + " dropped; " + envelopes(left) + " left in " + folder;
  // The summary is what the run tells: one that cannot be written (a closed standard output, a
  // full device) fails the run, as in every program of the system; a reader that has gone (EPIPE)
  // took what it wanted.
  const int summaryError = foundation::Console::writeLine(STDOUT_FILENO, summary);
  const bool summaryWritten = summaryError == 0 || summaryError == EPIPE;
  if (!summaryWritten) {
    say(std::string(kTool) + ": error: " +
        foundation::Error::posix(summaryError, "cannot write the summary to standard output").localizedDescription());
  }
  if (droppedItems > 0) say(std::string(kTool) + ": error: the reporter dropped unsent: " + drops);
  if (counts.refused > 0) {
    say(std::string(kTool) + ": error: the service refused " + envelopes(counts.refused) + " with HTTP " +
        std::to_string(counts.lastRefusalStatus) + ", and the reporter drops what is refused: " +
        refusalAdvice(counts.lastRefusalStatus));
  }
  if (flushed && left == 0) return counts.refused > 0 || droppedItems > 0 || !summaryWritten ? 1 : 0;
  // A wait that ended first leaves the uploads, and the storing of what was just captured, under
  // way: the cache may not hold all of it yet, so no count of it is given as what is left.
  const std::string pending = left > 0 ? envelopes(left) + " not" : std::string("what was captured was not");
  const char* them = left == 1 || left == 0 ? "it" : "them";
  if (!flushed && timeout <= 0) {
    say(std::string(kTool) + ": error: " + pending + " delivered: --flush 0 gave no time to deliver " + them +
        "; the reporter's cache keeps " + them + " and the next run with this DSN sends " + them +
        ", or give --flush a number of seconds");
  } else if (!flushed) {
    say(std::string(kTool) + ": error: " + pending + " delivered within " + shownSeconds(timeout) +
        " seconds (the service did not answer); the next run with this DSN sends " + them + ", or try a longer --flush");
  } else if (!counts.lastNoAnswerReason.empty()) {
    say(std::string(kTool) + ": error: " + envelopes(left) + " not delivered: no answer from " + endpoint + ": " +
        withoutFullStop(counts.lastNoAnswerReason) + "; the next run with this DSN sends them");
  } else {
    // Held back: another program sends from the same cache, or the service limited the rate.
    say(std::string(kTool) + ": error: " + envelopes(left) + " not sent in this run; the next run with this DSN sends them");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  foundation::Console::openClosedStandardStreams();
  foundation::Console::ignoreBrokenPipes();
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      const int error = foundation::Console::writeText(STDOUT_FILENO, kHelp);
      return error == 0 || error == EPIPE ? 0 : 1;
    }
  }
  auto parsed = parse(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Arguments& args = std::get<Arguments>(parsed);

  dispatch::catchEndSignals();
  DozidiSDK::startWithOptions(foundation::Dictionary{{"dsn", args.dsn}});
  auto client = DozidiSDK::currentHub()->getClient();
  auto transport = client && client->transportAdapter()
                       ? std::dynamic_pointer_cast<DozidiHttpTransport>(client->transportAdapter()->transport())
                       : nullptr;
  if (!DozidiSDK::isEnabled() || !transport || !client->fileManager()) {
    say(std::string(kTool) + ": error: the reporter did not start with DSN " + args.dsn);
    foundation::ShutdownWork::exitProcess(1);
  }
  const std::string folder = client->fileManager()->envelopesPath();
  const std::string endpoint = DozidiDsn::initWithString(args.dsn, nullptr)->getEnvelopeEndpoint()->absoluteString();

  for (long i = 0; i < *args.messages; ++i) {
    if (dispatch::caughtEndSignal() != 0) endInterrupted(folder);
    DozidiSDK::captureMessage("message " + std::to_string(i + 1));
  }
  for (long i = 0; i < args.errors; ++i) {
    if (dispatch::caughtEndSignal() != 0) endInterrupted(folder);
    DozidiSDK::captureError(foundation::Error("fendrel-report", i + 1));
  }
  const bool flushed = flushUnlessInterrupted(client, args.flush, folder);
  const int status = report(*args.messages + args.errors, client->options()->maxCacheItems.value(),
                            transport->deliveryCounts(), flushed, args.flush, folder, endpoint);
  // Upload threads may still run: end without tearing down what they use.
  foundation::ShutdownWork::exitProcess(status);
}
