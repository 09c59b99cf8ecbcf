// A decoded crash report becomes a fatal event: exception and mechanism, threads and frames,
// debug images, and the crash-time scope. Reports are hand-made in the recorder's decoded form.
#include <gtest/gtest.h>

#include "JSONText.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashReportConverter.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiFrame.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiStacktrace.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiUser.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiDebugImageProvider.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiInAppLogic.h"

namespace {

using foundation::Dictionary;

// Parses JSON text into a dictionary so each test can write reports as literals; a parse failure,
// or a top-level value that is not an object, fails the current test and yields an empty
// dictionary rather than aborting.
Dictionary parse(const std::string& text) {
  auto parsed = foundation::JSONSerialization::JSONObjectWithData(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() && parsed->dictionary() ? *parsed->dictionary() : Dictionary{};
}

// Two images: the executable at 0x1000 (0x1000 bytes) and a library at 0x7f0000000000.
const char* kImages = R"("binary_images": [
  {"image_addr": 4096, "image_size": 4096, "image_vmaddr": 0, "name": "/opt/app/crasher",
   "uuid": "00112233-4455-6677-8899-AABBCCDDEEFF"},
  {"image_addr": 139637976727552, "image_size": 65536, "name": "/lib/libc.so.6"}])";

// Every frame whose image name matches "crasher" counts as in-app and nothing is excluded, so
// /opt/app/crasher frames come out in-app and libc frames do not; the converter reads the parsed
// report directly.
std::shared_ptr<DozidiEvent> convert(const std::string& text) {
  auto logic = std::make_shared<DozidiInAppLogic>(std::vector<std::string>{"crasher"}, std::vector<std::string>{});
  return DozidiCrashReportConverter(parse(text), logic).convertReportToEvent();
}

// Assembles a report from a fixed timestamp, the two images, and the given error and threads;
// extra is pasted after the crash object inside the top-level object, so it must start with a
// comma.
std::string report(const std::string& error, const std::string& threads, const std::string& extra = "") {
  return R"({"report": {"timestamp": "2026-12-11T01:02:03Z"},)" + std::string(kImages) + R"(,
    "crash": {"error": )" + error + R"(, "threads": )" + threads + "}" + extra + "}";
}

// A segmentation fault carrying both its signal and Mach details; with address 0 the mechanism
// gets no relevant_address (compare AddressesDiagnosisAndImageBounds, where 16 gives one).
const char* kSignalError = R"({"type": "signal", "address": 0,
  "signal": {"signal": 11, "name": "SIGSEGV", "code": 1, "code_name": "SEGV_MAPERR"},
  "mach": {"exception": 1, "exception_name": "EXC_BAD_ACCESS", "code": 0, "subcode": 0}})";

// Innermost first: crash_function in the executable, the async marker, main, then libc.
const char* kCrashedThreads = R"([
  {"index": 0, "crashed": false, "name": "main", "backtrace": {"contents": [
    {"instruction_addr": 139637976727600}]}},
  {"index": 1, "crashed": true, "current_thread": true, "name": "worker",
   "registers": {"basic": {"rip": 4200, "rsp": -16}},
   "backtrace": {"contents": [
    {"instruction_addr": 4200, "symbol_addr": 4192, "symbol_name": "crash_function"},
    {"instruction_addr": -1235},
    {"instruction_addr": 4400, "symbol_addr": 4352, "symbol_name": "main"},
    {"instruction_addr": 139637976727700}]}},
  "not a thread"])";

// Traces the crashed thread of kCrashedThreads into the exception's stacktrace: four backtrace
// entries become three frames, reversed to outermost first, with the -1235 entry contributing
// none.
TEST(ReporterCrashReportConverterTests, SignalCrashBecomesAFatalEventWithTheCrashedStack) {
  auto event = convert(report(kSignalError, kCrashedThreads));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->level, DozidiEventLevel::Fatal);
  ASSERT_TRUE(event->timestamp);
  // The ISO-8601 report timestamp is read as seconds since the epoch;
  // AddressesDiagnosisAndImageBounds shows a plain number is accepted too.
  EXPECT_EQ(event->timestamp->timeIntervalSince1970(), 1'796'950'923.0);

  ASSERT_TRUE(event->exceptions && event->exceptions->size() == 1);
  const auto& exception = *(*event->exceptions)[0];
  // A signal's value is "Signal <number>, Code <code>" and its type is the signal name, while the
  // Mach fields only reach the mechanism's meta.
  EXPECT_EQ(exception.value, "Signal 11, Code 1");
  EXPECT_EQ(exception.type, "SIGSEGV");
  EXPECT_JSON_EQ(exception.mechanism->serialize(), R"({"type": "signal", "handled": false, "meta": {
    "signal": {"number": 11, "code": 1, "code_name": "SEGV_MAPERR", "name": "SIGSEGV"},
    "mach_exception": {"name": "EXC_BAD_ACCESS", "exception": 1, "code": 0, "subcode": 0}}})");
  ASSERT_TRUE(exception.stacktrace);
  // The thread id is the crashed thread's index, 1 here, not its position among entries that
  // survive.
  EXPECT_EQ(exception.threadId->int64Value(), 1);

  // Outermost first; the frame above the marker starts the asynchronous caller's stack.
  const auto& frames = exception.stacktrace->frames;
  // 3, not 4: of crash_function, -1235, main and the libc address, only the -1235 entry is
  // dropped.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->package, "/lib/libc.so.6");
  EXPECT_FALSE(frames[0]->inApp->boolValue());
  EXPECT_EQ(frames[1]->function, "main");
  EXPECT_FALSE(frames[1]->stackStart);
  EXPECT_EQ(frames[2]->function, "crash_function");
  EXPECT_TRUE(frames[2]->stackStart->boolValue());
  EXPECT_TRUE(frames[2]->inApp->boolValue());
  // 4200 is 0x1068, inside the executable at 0x1000 (4096) to 0x2000, so the frame names that
  // image's start as its imageAddress; addresses print as 16 hex digits.
  EXPECT_EQ(frames[2]->instructionAddress, "0x0000000000001068");
  EXPECT_EQ(frames[2]->imageAddress, "0x0000000000001000");
  // A negative register value is printed as its 64-bit two's complement: -16 becomes
  // 0xfffffffffffffff0.
  EXPECT_EQ(exception.stacktrace->registers["rsp"].asString(), "0xfffffffffffffff0");

  ASSERT_TRUE(event->threads);
  // The "not a thread" string is skipped, so only the two object entries become threads.
  ASSERT_EQ(event->threads->size(), 2u);
  EXPECT_EQ((*event->threads)[1]->name, "worker");
  EXPECT_TRUE(*(*event->threads)[1]->crashed);

  // Both images hold frames; the executable is identified by its build-id.
  ASSERT_TRUE(event->debugMeta && event->debugMeta->size() == 2);
  // The debug_id reverses the byte order of the first three UUID groups (00112233 becomes
  // 33221100) while code_id is the UUID's hex in lower case without dashes; name keeps only the
  // file name of the path.
  EXPECT_JSON_EQ((*event->debugMeta)[0]->serialize(), R"({"uuid": "00112233-4455-6677-8899-AABBCCDDEEFF",
    "type": "elf", "image_addr": "0x0000000000001000", "image_size": 4096, "name": "crasher",
    "code_id": "00112233445566778899aabbccddeeff", "debug_id": "33221100-5544-7766-8899-aabbccddeeff"})");
}

// Each error type picks its own value and type; a case with no threads ("[]") still yields exactly
// one exception.
TEST(ReporterCrashReportConverterTests, ExceptionTable) {
  const struct {
    const char* name;
    std::string error;
    const char* value;
    const char* type;
  } cases[] = {
      {"cpp", R"({"type": "cpp_exception", "cpp_exception": {"name": "St13runtime_error"}, "reason": "boom"})",
       "St13runtime_error: boom", "C++ Exception"},
      {"cpp without reason", R"({"type": "cpp_exception", "cpp_exception": {"name": "i"}})", "i", "C++ Exception"},
      {"mach", R"({"type": "mach", "mach": {"exception": 1, "exception_name": "EXC_BAD_ACCESS", "code": 2, "subcode": 8}})",
       "Exception 1, Code 2, Subcode 8", "EXC_BAD_ACCESS"},
      {"user with colon", R"({"type": "user", "reason": "Parser:  bad token ", "user_reported": {"name": "N"}})",
       "bad token", "Parser"},
      {"user without colon", R"({"type": "user", "reason": "plain", "user_reported": {"name": "N"}})", "plain", "N"},
      {"nsexception", R"({"type": "nsexception", "reason": "outer", "nsexception": {"name": "NSRangeException"}})",
       "outer", "NSRangeException"},
      {"unknown", R"({"type": "deadlock"})", "Unknown Exception", "deadlock"},
  };
  // SCOPED_TRACE tags each failure with the case name, since all cases share these assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = convert(report(c.error, "[]"));
    ASSERT_TRUE(event && event->exceptions && event->exceptions->size() == 1);
    EXPECT_EQ((*event->exceptions)[0]->value, c.value);
    EXPECT_EQ((*event->exceptions)[0]->type, c.type);
  }
}

// With no thread marked crashed the exception keeps its type and value but gets neither stacktrace
// nor threadId, while the thread itself still appears in event threads.
TEST(ReporterCrashReportConverterTests, NoCrashedThreadGivesAnExceptionWithoutStack) {
  const std::string threads = R"([{"index": 0, "backtrace": {"contents": [{"instruction_addr": 4200}]}}])";
  auto event = convert(report(kSignalError, threads));
  ASSERT_TRUE(event && event->exceptions);
  EXPECT_FALSE((*event->exceptions)[0]->stacktrace);
  EXPECT_FALSE((*event->exceptions)[0]->threadId);
  EXPECT_EQ(event->threads->size(), 1u);
}

// Also shows the report timestamp given as a number of seconds instead of an ISO string.
TEST(ReporterCrashReportConverterTests, AddressesDiagnosisAndImageBounds) {
  // An address at an image's end is outside it; a fault address becomes relevant_address; the
  // diagnosis is appended once.
  const std::string error = R"({"type": "signal", "address": 16, "signal": {"signal": 11, "name": "SIGSEGV", "code": 1},
    "mach": {"exception": 1, "exception_name": "EXC_BAD_ACCESS"}})";
  // 8192 is 0x1000 + 0x1000, the first byte past the executable, so the frame belongs to no image.
  const std::string threads = R"([{"index": 0, "crashed": true, "backtrace": {"contents": [{"instruction_addr": 8192}]}}])";
  const std::string text = R"({"report": {"timestamp": 1700000000},)" + std::string(kImages) + R"(,
    "crash": {"diagnosis": "Attempted to dereference garbage pointer 0x10.", "error": )" + error +
                           R"(, "threads": )" + threads + "}}";
  auto event = convert(text);
  ASSERT_TRUE(event && event->exceptions);
  EXPECT_EQ(event->timestamp->timeIntervalSince1970(), 1'700'000'000.0);
  const auto& exception = *(*event->exceptions)[0];
  // The diagnosis follows the signal value after " >" and a newline.
  EXPECT_EQ(exception.value, "Signal 11, Code 1 >\nAttempted to dereference garbage pointer 0x10.");
  // The fault address 16 is recorded as relevant_address in the mechanism's data, formatted like
  // frame addresses.
  EXPECT_EQ(exception.mechanism->data, (Dictionary{{"relevant_address", "0x0000000000000010"}}));
  EXPECT_FALSE(exception.stacktrace->frames[0]->package);
  // Neither image holds a frame here, so debug_meta is empty, whereas in the first test both
  // images held frames and both were listed.
  EXPECT_TRUE(event->debugMeta->empty());
}

// The libc image here has the full Debian-style path, so recognising the C library cannot rest on
// the exact "/lib/libc.so.6" name.
TEST(ReporterCrashReportConverterTests, OnlyTheCrashsOwnMessageReplacesTheValue) {
  // An abort: the crashed thread points at strings of every kind, and an image may keep a crash
  // message. Only the C library's (a failed assertion's text) or the Swift runtime's is the crash's.
  const std::string abortError = R"({"type": "signal", "address": 0,
    "signal": {"signal": 6, "name": "SIGABRT", "code": -6}})";
  const auto value = [&](const std::string& libcFields, const std::string& programFields) {
    const std::string images = R"("binary_images": [
      {"image_addr": 4096, "image_size": 4096, "name": "/opt/app/crasher")" + programFields + R"(},
      {"image_addr": 139637976727552, "image_size": 65536, "name": "/lib/x86_64-linux-gnu/libc.so.6")" +
                               libcFields + "}]";
    // The crashed thread has no backtrace, only a stack pointer and two registers pointing at
    // strings, one of them "crasher", so a register string alone must not become the message.
    const std::string threads = R"([{"index": 0, "crashed": true, "stack": {"stack_pointer": 140720308486144},
      "notable_addresses": {
        "rdi": {"address": 94000000000000, "type": "string", "value": "disk is full"},
        "rsi": {"address": 4200, "type": "string", "value": "crasher"}}}])";
    auto event = convert(R"({"report": {"timestamp": 1700000000},)" + images +
                         R"(, "crash": {"error": )" + abortError + R"(, "threads": )" + threads + "}}");
    return event && event->exceptions ? (*event->exceptions)[0]->value : std::string("<none>");
  };
  // A crash_info_message replaces "Signal 6, Code -6" only when it comes from libc and is
  // non-empty after its trailing newline is dropped.
  const struct {
    const char* name;
    std::string libc;
    std::string program;
    const char* value;
  } cases[] = {
      {"strings the registers point at", "", "", "Signal 6, Code -6"},
      {"the C library's assertion text", R"(, "crash_info_message": "crasher: a.cpp:3: int main(): Assertion `x' failed.\n")",
       "", "crasher: a.cpp:3: int main(): Assertion `x' failed."},
      {"an empty message", R"(, "crash_info_message": "\n")", "", "Signal 6, Code -6"},
      {"a message of another image", "", R"(, "crash_info_message": "stray")", "Signal 6, Code -6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value(c.libc, c.program), c.value);
  }
}

// When a recrash_report is present the event is built from it: the outer SIGABRT is ignored and
// the value comes from the inner C++ exception.
TEST(ReporterCrashReportConverterTests, RecrashReportIsConvertedFromTheInnerCrash) {
  const std::string text = R"({"report": {"timestamp": "2026-12-11T01:02:03Z"},
    "crash": {"error": {"type": "signal", "signal": {"signal": 6, "name": "SIGABRT"}}},
    "recrash_report": {"binary_images": [], "crash": {"error": {"type": "cpp_exception",
      "cpp_exception": {"name": "inner"}}, "threads": []}}})";
  auto event = convert(text);
  ASSERT_TRUE(event && event->exceptions);
  EXPECT_EQ((*event->exceptions)[0]->value, "inner");
}

// The top-level dozidi_sdk_scope wins over the user section: user tags {"from": "user"} are not
// merged in and the user section's own dozidi_sdk_scope is not read, yet release still comes from
// the user section because the mirror has none.
TEST(ReporterCrashReportConverterTests, ScopeMirrorOverUserSectionAndRepairedText) {
  const std::string extra = R"(, "user": {"release": "app@1", "tags": {"from": "user"}, "custom": 1,
    "dozidi_sdk_scope": {"ignored": true}},
    "dozidi_sdk_scope": {"tags": {"t": "v"}, "extra": {"e": 1}, "dist": "7", "environment": "prod",
      "user": {"id": "42", "email": "a@b.c", "data": {"k": "v"}},
      "breadcrumbs": [{"level": "warning", "category": "ui", "message": "tap", "timestamp": "2026-12-11T01:02:00.500Z"},
                      {"category": "x"}]})";
  const std::string error = R"({"type": "cpp_exception", "cpp_exception": {"name": "bad\u00ff"}})";
  auto event = convert(report(error, "[]", extra));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->tags, (Dictionary{{"t", "v"}}));
  EXPECT_EQ(event->extra, (Dictionary{{"e", 1}}));
  EXPECT_EQ(event->dist, "7");
  EXPECT_EQ(event->environment, "prod");
  EXPECT_EQ(event->releaseName, "app@1");
  ASSERT_TRUE(event->user);
  EXPECT_EQ(event->user->userId(), "42");
  EXPECT_EQ(event->user->data(), (Dictionary{{"k", "v"}}));
  ASSERT_TRUE(event->breadcrumbs && event->breadcrumbs->size() == 2);
  EXPECT_EQ((*event->breadcrumbs)[0]->level, DozidiEventLevel::Warning);
  // A fractional ISO timestamp keeps its milliseconds: 01:02:00.500 is 2.5 seconds before the
  // report's 01:02:03.
  EXPECT_EQ((*event->breadcrumbs)[0]->timestamp->timeIntervalSince1970(), 1'796'950'920.5);
  // A breadcrumb with no level defaults to Error.
  EXPECT_EQ((*event->breadcrumbs)[1]->level, DozidiEventLevel::Error);
  // The event serialises even though the report's text held a byte that is no UTF-8.
  EXPECT_FALSE(sortedJSON(event->serialize()).empty());
}

// Injects a raw 0xFF byte after parsing, which JSON text could not carry; with no scope mirror,
// the user section's tags become the event's tags.
TEST(ReporterCrashReportConverterTests, RawInvalidUTF8IsRepaired) {
  Dictionary raw = parse(report(kSignalError, "[]"));
  raw.set("user", Dictionary{{"tags", Dictionary{{"name", std::string("a\xff" "b")}}}});
  // A null in-app logic is accepted for a report with no frames.
  auto event = DozidiCrashReportConverter(raw, nullptr).convertReportToEvent();
  ASSERT_TRUE(event && event->tags);
  // The invalid byte is replaced by U+FFFD (bytes EF BF BD) and the surrounding characters are
  // kept.
  EXPECT_EQ((*event->tags)["name"].asString(), "a\xEF\xBF\xBD" "b");
}

// Without an explicit release, it is built from the app context as identifier@version+build and
// dist takes the build alone.
TEST(ReporterCrashReportConverterTests, ReleaseAndDistFallBackToTheAppContext) {
  const std::string extra = R"(, "user": {"context": {"app": {"app_identifier": "org.fendrel", "app_version": "1.2",
    "app_build": "34"}}})";
  auto event = convert(report(kSignalError, "[]", extra));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->releaseName, "org.fendrel@1.2+34");
  EXPECT_EQ(event->dist, "34");
}

// What the next launch makes of a report a full disk damaged: the crash's own title where the
// report got that far, else a title from what is known, never an untitled event; each is tagged.
TEST(ReporterCrashReportConverterTests, ADamagedReportSaysWhatIsMissing) {
  // An incomplete section that is not lost: the report stopped after 4096 bytes, which the
  // messages quote.
  const std::string cut = R"(, "incomplete": {"lost": false, "length": 4096})";
  // Each damaged report still yields one fatal, unhandled exception plus a crash_report tag
  // telling incomplete from lost.
  const struct {
    const char* name;
    std::string text;
    const char* type;
    const char* value;
    const char* tag;
  } cases[] = {
      {"cut inside the threads", report(kSignalError, kCrashedThreads, cut), "SIGSEGV",
       "Signal 11, Code 1 >\nIts crash report was cut short after 4096 bytes: what followed is missing.", "incomplete"},
      {"cut inside the error, after its signal",
       report(R"({"mach": {"exception": 1}, "signal": {"signal": 6, "name": "SIGABRT", "code": -6}})", "[]", cut),
       "SIGABRT", "Signal 6, Code -6 >\nIts crash report was cut short after 4096 bytes: what followed is missing.",
       "incomplete"},
      {"cut before the crash section",
       R"({"report": {"timestamp": "2026-12-11T01:02:03Z", "process_name": "fendrel"}, "binary_images": [{}])" + cut +
           "}",
       "CrashReportIncomplete",
       "A crash of fendrel happened, but its report was cut short after 4096 bytes, before it told what happened "
       "(was the disk full when the crash was recorded?).",
       "incomplete"},
      {"lost", R"x({"report": {"timestamp": 1796950920}, "incomplete": {"lost": true, "length": 0,
         "reason": "it is empty (was the disk full when the crash was recorded?)"}})x",
       "CrashReportLost",
       "A crash happened, but its report was lost: it is empty (was the disk full when the crash was recorded?).",
       "lost"},
  };
  // A truncated report keeps its crash title and appends the truncation note; one cut before any
  // crash section gets a synthetic CrashReportIncomplete title naming process_name, and a lost one
  // a CrashReportLost title quoting its reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = convert(c.text);
    ASSERT_TRUE(event && event->exceptions && event->exceptions->size() == 1);
    const DozidiException& exception = *(*event->exceptions)[0];
    EXPECT_EQ(exception.type, c.type);
    EXPECT_EQ(exception.value, c.value);
    ASSERT_TRUE(exception.mechanism);
    EXPECT_EQ(exception.mechanism->handled, false);
    ASSERT_TRUE(event->tags);
    EXPECT_EQ((*event->tags)["crash_report"].asString(), c.tag);
    EXPECT_EQ(event->level, DozidiEventLevel::Fatal);
    // The lost report's time is when its file was written.
    if (std::string(c.tag) == "lost") EXPECT_EQ(event->timestamp->timeIntervalSince1970(), 1796950920.0);
  }
  // A whole report is not tagged, and a whole error without its type keeps the type it has.
  auto whole = convert(report(R"({"signal": {"signal": 6, "name": "SIGABRT"}})", "[]"));
  // Unlike the cut error above, whose signal name became its type, an intact error without a type
  // gets no tag and falls back to "Unknown Exception".
  ASSERT_TRUE(whole && whole->exceptions);
  EXPECT_FALSE(whole->tags);
  EXPECT_EQ((*whole->exceptions)[0]->type, "Unknown Exception");
}

}  // namespace
