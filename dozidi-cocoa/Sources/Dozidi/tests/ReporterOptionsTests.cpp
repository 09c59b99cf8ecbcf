/*
 * Checks DozidiOptions with gtest fixtures, covering the values a freshly created instance reports
 * and how initWithDict reads each dictionary key, including type coercion, range checks and
 * defaults kept on bad input. It also checks which inputs write warning or error log lines, how a
 * bad DSN fails, and how the rate setters clamp or clear values. Most tests are tables whose rows
 * pair a name, an input and a Reading lambda that turns one option into a foundation::Value, so a
 * single EXPECT_EQ can compare options of different types. Tests that depend on bundle data
 * install a main bundle first. TearDown restores the SDK identity that one test rewrites.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "DebugLogDeviceRoot.h"
#include "LogCapture.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiError.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMeta.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiDsn.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URLSession.h"

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// DSN used wherever parsing must succeed; tests compare the parsed result's hash with a fresh
// parse of this same text instead of inspecting its parts.
constexpr const char* kDsn = "https://0123456789abcdef0123456789abcdef@ingest.example/42";

// One reading of the options, as a dynamic value for comparison.
using Reading = std::function<Value(const DozidiOptions&)>;

// Copies a list of strings into an Array Value in the same order, so list options compare against
// Array literals; an empty list gives an empty Array.
Value strings(const std::vector<std::string>& list) {
  Array array;
  for (const auto& s : list) array.push_back(s);
  return array;
}

// An absent rate becomes a null Value and a present one its number, so a row can expect either
// nullptr or a double such as 0.25.
Value optionalNumber(const std::optional<double>& rate) { return rate ? Value(*rate) : Value(nullptr); }

// Fixture that can install a main bundle for tests that need one, and that undoes the global SDK
// identity change after each test.
class ReporterOptionsTests : public DebugLogDeviceRoot {
 protected:
  // Resets the process-wide SDK name and version before the base teardown, because
  // SdkEntryRewritesTheSdkIdentity changes the name and EveryDefault expects exactly these values
  // in sdkInfo.
  void TearDown() override {
    DozidiMeta::setSdkName("dozidi.cocoa");
    DozidiMeta::setVersionString("7.31.5");
    DebugLogDeviceRoot::TearDown();
  }
  // Installs a bundle with the given info and makes it the main bundle; a failed install is a
  // fatal failure, but ASSERT returns only from this helper, so the calling test keeps running.
  void installMainBundle(Dictionary info) {
    ASSERT_TRUE(foundation::DeviceRoot::installBundle("Fendrel.app", info, {}).ok());
    foundation::Bundle::setMainBundleName("Fendrel.app");
  }
};

TEST_F(ReporterOptionsTests, EveryDefault) {
  // Identifier, short version and build combine into the default release name in the form
  // identifier@short+build, and the executable name becomes the sole in-app include.
  installMainBundle(Dictionary{{"CFBundleIdentifier", "com.morvit.Fendrel"},
                               {"CFBundleShortVersionString", "2.1"},
                               {"CFBundleVersion", "77"},
                               {"CFBundleExecutable", "Fendrel"}});
  // Capture starts before create so that any line written while building defaults would fail the
  // final emptiness check.
  LogCapture capture;
  const auto options = DozidiOptions::create();
  // One row per option: a label for the failure trace, a reader and the expected value; options
  // without a plain value are reduced to a bool, such as whether any callback is set or whether
  // the delegate pointer has expired.
  struct Case {
    const char* name;
    Reading read;
    Value expected;
  };
  // With no DSN given, dsn is null and parsedDsn absent; traces and profiles rates are unset, so
  // tracing and profiling report disabled, while sampleRate still reads 1.0 and the default
  // diagnostic level reads 1.
  const Case cases[] = {
      {"debug", [](auto& o) { return Value(o.debug); }, false},
      {"enabled", [](auto& o) { return Value(o.enabled); }, true},
      {"enableCrashHandler", [](auto& o) { return Value(o.enableCrashHandler); }, true},
      {"enableNetworkBreadcrumbs", [](auto& o) { return Value(o.enableNetworkBreadcrumbs); }, true},
      {"enableAutoSessionTracking", [](auto& o) { return Value(o.enableAutoSessionTracking); }, true},
      {"enableOutOfMemoryTracking", [](auto& o) { return Value(o.enableOutOfMemoryTracking); }, true},
      {"attachStacktrace", [](auto& o) { return Value(o.attachStacktrace); }, true},
      {"stitchAsyncCode", [](auto& o) { return Value(o.stitchAsyncCode); }, false},
      {"sendDefaultPii", [](auto& o) { return Value(o.sendDefaultPii); }, false},
      {"enableAutoPerformanceTracking", [](auto& o) { return Value(o.enableAutoPerformanceTracking); }, true},
      {"enableUIViewControllerTracking", [](auto& o) { return Value(o.enableUIViewControllerTracking); }, true},
      {"attachScreenshot", [](auto& o) { return Value(o.attachScreenshot); }, false},
      {"attachViewHierarchy", [](auto& o) { return Value(o.attachViewHierarchy); }, false},
      {"enableUserInteractionTracing", [](auto& o) { return Value(o.enableUserInteractionTracing); }, false},
      {"enablePreWarmedAppStartTracking", [](auto& o) { return Value(o.enablePreWarmedAppStartTracking); }, false},
      {"enableNetworkTracking", [](auto& o) { return Value(o.enableNetworkTracking); }, true},
      {"enableFileIOTracking", [](auto& o) { return Value(o.enableFileIOTracking); }, false},
      {"enableSwizzling", [](auto& o) { return Value(o.enableSwizzling); }, true},
      {"enableCoreDataTracking", [](auto& o) { return Value(o.enableCoreDataTracking); }, false},
      {"enableProfiling", [](auto& o) { return Value(o.enableProfiling_DEPRECATED_TEST_ONLY()); }, false},
      {"sendClientReports", [](auto& o) { return Value(o.sendClientReports); }, true},
      {"enableAppHangTracking", [](auto& o) { return Value(o.enableAppHangTracking); }, false},
      {"enableAutoBreadcrumbTracking", [](auto& o) { return Value(o.enableAutoBreadcrumbTracking); }, true},
      {"enableCaptureFailedRequests", [](auto& o) { return Value(o.enableCaptureFailedRequests); }, false},
      {"dsn", [](auto& o) { return Value(o.dsn() ? Value(*o.dsn()) : Value(nullptr)); }, nullptr},
      {"parsedDsn", [](auto& o) { return Value(o.parsedDsn() != nullptr); }, false},
      {"diagnosticLevel", [](auto& o) { return Value(static_cast<unsigned>(o.diagnosticLevel)); }, 1},
      {"releaseName", [](auto& o) { return Value(o.releaseName.value_or("none")); }, "com.morvit.Fendrel@2.1+77"},
      {"dist", [](auto& o) { return Value(o.dist.has_value()); }, false},
      {"environment", [](auto& o) { return Value(o.environment.has_value()); }, false},
      {"maxBreadcrumbs", [](auto& o) { return Value(o.maxBreadcrumbs.value()); }, 100},
      {"maxCacheItems", [](auto& o) { return Value(o.maxCacheItems.value()); }, 30},
      {"callbacks", [](auto& o) { return Value(o.beforeSend || o.beforeBreadcrumb || o.onCrashedLastRun); }, false},
      {"integrations", [](auto& o) { return strings(o.integrations()); }, strings(DozidiOptions::defaultIntegrations())},
      {"sampleRate", [](auto& o) { return optionalNumber(o.sampleRate()); }, 1.0},
      {"sessionTrackingIntervalMillis", [](auto& o) { return Value(o.sessionTrackingIntervalMillis.value()); }, 30000},
      {"maxAttachmentSize", [](auto& o) { return Value(o.maxAttachmentSize.value()); }, 20971520},
      {"idleTimeout", [](auto& o) { return Value(o.idleTimeout.value()); }, 3.0},
      {"tracesSampleRate", [](auto& o) { return optionalNumber(o.tracesSampleRate()); }, nullptr},
      {"samplers", [](auto& o) { return Value(o.tracesSampler || o.profilesSampler); }, false},
      {"inAppIncludes", [](auto& o) { return strings(o.inAppIncludes); }, Array{"Fendrel"}},
      {"inAppExcludes", [](auto& o) { return strings(o.inAppExcludes); }, Array{}},
      {"urlSessionDelegate", [](auto& o) { return Value(o.urlSessionDelegate.expired()); }, true},
      {"profilesSampleRate", [](auto& o) { return optionalNumber(o.profilesSampleRate()); }, nullptr},
      {"appHangTimeoutInterval", [](auto& o) { return Value(o.appHangTimeoutInterval.value()); }, 2.0},
      {"failedRequestStatusCodes",
       [](auto& o) {
         // Flattens each status code range to a min and max pair, so the default single range 500
         // to 599 compares as one nested Array.
         Array ranges;
         for (const auto& r : o.failedRequestStatusCodes) ranges.push_back(Array{r.min(), r.max()});
         return Value(ranges);
       },
       Array{Value(Array{500, 599})}},  // Value(): clang 14 reads Array{Array{...}} as a copy
      {"isTracingEnabled", [](auto& o) { return Value(o.isTracingEnabled()); }, false},
      {"isProfilingEnabled", [](auto& o) { return Value(o.isProfilingEnabled()); }, false},
      {"sdkInfo", [](auto& o) { return Value(o.sdkInfo().serialize()); },
       Dictionary{{"sdk", Dictionary{{"name", "dozidi.cocoa"}, {"version", "7.31.5"}}}}},
  };
  // SCOPED_TRACE tags any mismatch with the row's name, and EXPECT_EQ lets every row run after an
  // earlier one fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(*options), c.expected);
  }
  // Both target lists are expected to hold exactly one case-insensitive expression matching
  // everything; the ASSERTs stop the iteration before dereferencing if the size is wrong or the
  // element did not convert.
  for (const auto* targets : {&options->tracePropagationTargets(), &options->failedRequestTargets()}) {
    ASSERT_EQ(targets->size(), 1u);
    auto expression = dozidiObject<DozidiRegularExpression>((*targets)[0]);
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(expression->pattern, ".*");
    EXPECT_TRUE(expression->caseInsensitive);
  }
  // Pins the first entry, last entry and count of the default integration list, since the table
  // above compares the instance's list only against this same function.
  EXPECT_EQ(DozidiOptions::defaultIntegrations().front(), "DozidiCrashIntegration");
  EXPECT_EQ(DozidiOptions::defaultIntegrations().back(), "DozidiCoreDataTrackingIntegration");
  EXPECT_EQ(DozidiOptions::defaultIntegrations().size(), 14u);
  EXPECT_TRUE(capture.lines().empty());  // the defaults log nothing (no deprecation warning)
}

// Without a main bundle no release name or includes are derived; with an identifier and build but
// no short version or executable, the missing part prints as (null) and includes stay empty.
TEST_F(ReporterOptionsTests, BundleInformationDecidesReleaseAndIncludes) {
  // A new instance is created for each check, and the release name differs once a bundle is
  // installed, so bundle data is read when an instance is built.
  EXPECT_EQ(DozidiOptions::create()->releaseName, std::nullopt);
  EXPECT_TRUE(DozidiOptions::create()->inAppIncludes.empty());
  installMainBundle(Dictionary{{"CFBundleIdentifier", "com.morvit.Fendrel"}, {"CFBundleVersion", "77"}});
  EXPECT_EQ(DozidiOptions::create()->releaseName, "com.morvit.Fendrel@(null)+77");
  EXPECT_TRUE(DozidiOptions::create()->inAppIncludes.empty());
}

// Each row sets a few keys, adds the shared DSN, builds options through initWithDict and reads one
// option back; wrongly typed or unparseable values leave the default in place.
TEST_F(ReporterOptionsTests, DictionaryKeys) {
  // No version keys are installed, so the default release reads id@(null)+(null), and Fendrel is
  // the include that dictionary entries are appended to.
  installMainBundle(Dictionary{{"CFBundleIdentifier", "id"}, {"CFBundleExecutable", "Fendrel"}});
  // A beforeSend callback and a sampler of a different callback type, used to show that a value
  // stored under a callback key is taken only when its kind matches that key.
  const DozidiBeforeSendCallback beforeSend = [](auto event) { return event; };
  const DozidiSamplerCallback sampler = [](const DozidiSamplingContext&) { return std::optional<double>(0.5); };
  struct Case {
    const char* name;
    Dictionary entries;
    Reading read;
    Value expected;
  };
  // Readers shared by several rows below.
  const auto debugFlag = [](auto& o) { return Value(o.debug); };
  const auto enabledFlag = [](auto& o) { return Value(o.enabled); };
  const auto level = [](auto& o) { return Value(static_cast<unsigned>(o.diagnosticLevel)); };
  const auto breadcrumbs = [](auto& o) { return Value(o.maxBreadcrumbs.value()); };
  // Worked cases: the text '  -007' counts as true while '0' and 'false' count as false; the level
  // accepts only the lowercase name, so 'Warning' and the number 4 leave level 1; counts above
  // 4294967295 keep the default, so 2^32+100 leaves 100; 12.7 is cut to 12; -1 leaves 30; a
  // release of the wrong type falls back to the bundle-derived name.
  const Case cases[] = {
      {"bool from number", {{"debug", 1}}, debugFlag, true},
      {"bool from text yes", {{"debug", "yes"}}, debugFlag, true},
      {"bool from text with sign and zeros", {{"debug", "  -007"}}, debugFlag, true},
      {"bool from text false", {{"enabled", "false"}}, enabledFlag, false},
      {"bool from text 0", {{"enabled", "0"}}, enabledFlag, false},
      {"bool null ignored", {{"enabled", nullptr}}, enabledFlag, true},
      {"bool array ignored", {{"enabled", Array{false}}}, enabledFlag, true},
      {"level name", {{"diagnosticLevel", "warning"}}, level, 3},
      {"level other text ignored", {{"diagnosticLevel", "Warning"}}, level, 1},
      {"level number ignored", {{"diagnosticLevel", 4}}, level, 1},
      {"release", {{"release", "r1"}}, [](auto& o) { return Value(*o.releaseName); }, "r1"},
      {"release wrong type", {{"release", 5}}, [](auto& o) { return Value(*o.releaseName); }, "id@(null)+(null)"},
      {"environment and dist", {{"environment", "prod"}, {"dist", "7"}},
       [](auto& o) { return Value(*o.environment + "/" + *o.dist); }, "prod/7"},
      {"32-bit count", {{"maxBreadcrumbs", 7}}, breadcrumbs, 7},
      {"32-bit count largest", {{"maxBreadcrumbs", 4294967295ull}}, breadcrumbs, 4294967295ull},
      {"32-bit count beyond 2^32 keeps default", {{"maxBreadcrumbs", (1ull << 32) + 100}}, breadcrumbs, 100},
      {"count that would wrap keeps default", {{"maxCacheItems", (1ull << 32) + 5}},
       [](auto& o) { return Value(o.maxCacheItems.value()); }, 30},
      {"fractional count is cut", {{"maxCacheItems", 12.7}}, [](auto& o) { return Value(o.maxCacheItems.value()); }, 12},
      {"negative count keeps default", {{"maxCacheItems", -1}}, [](auto& o) { return Value(o.maxCacheItems.value()); }, 30},
      {"count from text ignored", {{"maxAttachmentSize", "5"}}, [](auto& o) { return Value(o.maxAttachmentSize.value()); },
       20971520},
      {"session interval", {{"sessionTrackingIntervalMillis", 1000}},
       [](auto& o) { return Value(o.sessionTrackingIntervalMillis.value()); }, 1000},
      {"callback", {{"beforeSend", dozidiObjectValue(beforeSend)}},
       [](auto& o) { return Value(static_cast<bool>(o.beforeSend)); }, true},
      {"callback of another kind ignored", {{"beforeSend", dozidiObjectValue(sampler)}},
       [](auto& o) { return Value(static_cast<bool>(o.beforeSend)); }, false},
      {"sampler", {{"tracesSampler", dozidiObjectValue(sampler)}},
       [](auto& o) { return Value(o.tracesSampler && o.isTracingEnabled()); }, true},
      {"integrations keep strings only", {{"integrations", Array{"A", 5, "B"}}},
       [](auto& o) { return strings(o.integrations()); }, Array{"A", "B"}},
      {"sample rate clamped to the default", {{"sampleRate", 1.5}}, [](auto& o) { return optionalNumber(o.sampleRate()); },
       1.0},
      {"sample rate kept", {{"sampleRate", 0.25}}, [](auto& o) { return optionalNumber(o.sampleRate()); }, 0.25},
      {"traces rate out of range cleared", {{"tracesSampleRate", 2.0}},
       [](auto& o) { return optionalNumber(o.tracesSampleRate()); }, nullptr},
      {"traces rate kept", {{"tracesSampleRate", 0.5}}, [](auto& o) { return Value(o.isTracingEnabled()); }, true},
      {"profiles rate out of range cleared", {{"profilesSampleRate", -0.1}},
       [](auto& o) { return optionalNumber(o.profilesSampleRate()); }, nullptr},
      {"profiling switch", {{"enableProfiling", true}}, [](auto& o) { return Value(o.isProfilingEnabled()); }, true},
      {"idle timeout", {{"idleTimeout", 1.5}}, [](auto& o) { return Value(o.idleTimeout.value()); }, 1.5},
      {"app hang interval", {{"appHangTimeoutInterval", 4}}, [](auto& o) { return Value(o.appHangTimeoutInterval.value()); },
       4.0},
      {"includes appended", {{"inAppIncludes", Array{"MyKit", 3}}}, [](auto& o) { return strings(o.inAppIncludes); },
       Array{"Fendrel", "MyKit"}},
      {"excludes replaced", {{"inAppExcludes", Array{"X", nullptr, "Y"}}},
       [](auto& o) { return strings(o.inAppExcludes); }, Array{"X", "Y"}},
      {"status code ranges", {{"failedRequestStatusCodes", Array{dozidiObjectValue(DozidiHttpStatusCodeRange(400, 404)), 7}}},
       [](auto& o) {
         // The trailing 7 is not a range object, so only 400 to 404 is expected to survive.
         Array ranges;
         for (const auto& r : o.failedRequestStatusCodes) ranges.push_back(Array{r.min(), r.max()});
         return Value(ranges);
       },
       Array{Value(Array{400, 404})}},
      {"trace targets kept as given", {{"tracePropagationTargets", Array{"api.example", 5}}},
       [](auto& o) { return Value(o.tracePropagationTargets()); }, Array{"api.example", 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies the row's entries so the shared DSN can be added without touching the const table.
    Dictionary dict = c.entries;
    dict.set("dsn", kDsn);
    // Every row carries a valid DSN, so a null result here is a test failure and no error slot is
    // needed.
    auto options = DozidiOptions::initWithDict(dict, nullptr);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(c.read(*options), c.expected);
    // The parsed DSN must hash like an independent parse of the same text, showing the dsn key was
    // read even though dsn() stays empty.
    EXPECT_EQ(options->parsedDsn()->getHash(), DozidiDsn::initWithString(kDsn, nullptr)->getHash());
    EXPECT_EQ(options->dsn(), std::nullopt);  // the dictionary's text itself is not kept
  }
}

// Checks warnings written while reading keys: setting integrations warns once, each unsupported
// element of a target list warns once, and a list of only strings writes nothing.
TEST_F(ReporterOptionsTests, DictionaryKeysThatLog) {
  struct Case {
    const char* name;
    Dictionary entries;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"integrations are deprecated", {{"integrations", Array{"A"}}},
       {"Setting `DozidiOptions.integrations` is deprecated. Integrations should be enabled or disabled using their "
        "respective `DozidiOptions.enable*` property."}},
      {"unsupported trace targets, one line each", {{"tracePropagationTargets", Array{"a", 1, Array{}}}},
       {"Only instances of NSString and NSRegularExpression are supported inside tracePropagationTargets.",
        "Only instances of NSString and NSRegularExpression are supported inside tracePropagationTargets."}},
      {"unsupported request targets",
       {{"failedRequestTargets", Array{dozidiObjectValue(DozidiRegularExpression{"x", false}), true}}},
       {"Only instances of NSString and NSRegularExpression are supported inside failedRequestTargets."}},
      {"supported targets log nothing", {{"tracePropagationTargets", Array{"a"}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture per row keeps line counts from accumulating across rows.
    LogCapture capture;
    Dictionary dict = c.entries;
    dict.set("dsn", kDsn);
    ASSERT_NE(DozidiOptions::initWithDict(dict, nullptr), nullptr);
    const auto lines = capture.lines();
    // Counts must match before lines are indexed; each line must carry the warning prefix with a
    // numeric source line and end with the expected message.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(\[Dozidi\] \[warning\] \[DozidiOptions:\d+\] .*)"))) << lines[i];
      EXPECT_TRUE(lines[i].ends_with("] " + c.lines[i])) << lines[i];
    }
  }
}

// A missing DSN, one of the wrong type, and one without a project path all make initWithDict
// return null, whether or not an error slot is passed.
TEST_F(ReporterOptionsTests, BadDsnFailsWithItsErrorWithOrWithoutAnErrorSlot) {
  struct Case {
    const char* name;
    Dictionary dict;
    const char* message;
  };
  const Case cases[] = {
      {"no dsn", {}, "URL scheme of DSN is missing"},
      {"dsn of another type", {{"dsn", 42}}, "URL scheme of DSN is missing"},
      {"dsn without project", {{"dsn", "https://key@host/"}}, "Project ID path component of DSN is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    // The error starts with a placeholder domain and code, so the is() check proves initWithDict
    // overwrote it with domain kDozidiErrorDomain and code 100.
    foundation::Error error("none", 0);
    EXPECT_EQ(DozidiOptions::initWithDict(c.dict, &error), nullptr);
    EXPECT_TRUE(error.is(kDozidiErrorDomain, 100));
    EXPECT_EQ(error.localizedDescription(), c.message);
    EXPECT_EQ(DozidiOptions::initWithDict(c.dict, nullptr), nullptr);
    // Two failing calls give two error lines; only the first is inspected, and it must name the
    // failure and contain the row's message.
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.lines()[0].starts_with("[Dozidi] [error] [DozidiOptions:")) << capture.lines()[0];
    EXPECT_NE(capture.lines()[0].find("] Failed to initialize: "), std::string::npos) << capture.lines()[0];
    EXPECT_NE(capture.lines()[0].find(c.message), std::string::npos) << capture.lines()[0];
  }
}

// An sdk dictionary rewrites the process-wide SDK name while the version stays, and sdkInfo
// reflects it; an sdk value that is not a dictionary leaves the name as it was. TearDown restores
// the name.
TEST_F(ReporterOptionsTests, SdkEntryRewritesTheSdkIdentity) {
  auto options = DozidiOptions::initWithDict(Dictionary{{"dsn", kDsn}, {"sdk", Dictionary{{"name", "dozidi.react"}}}}, nullptr);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(DozidiMeta::sdkName(), "dozidi.react");
  EXPECT_EQ(DozidiMeta::versionString(), "7.31.5");
  EXPECT_EQ(options->sdkInfo(), DozidiSdkInfo("dozidi.react", "7.31.5"));
  ASSERT_NE(DozidiOptions::initWithDict(Dictionary{{"dsn", kDsn}, {"sdk", "ignored"}}, nullptr), nullptr);
  EXPECT_EQ(DozidiMeta::sdkName(), "dozidi.react");
}

TEST_F(ReporterOptionsTests, SettersOfDsnAndRates) {
  auto options = DozidiOptions::create();
  // Whitespace around the DSN text still parses, and dsn() returns the text exactly as set, spaces
  // and newline included.
  options->setDsn(std::string(" ") + kDsn + "\n");
  ASSERT_NE(options->parsedDsn(), nullptr);
  EXPECT_EQ(options->dsn(), std::string(" ") + kDsn + "\n");

  // Capture starts after the valid DSN so that only the bad DSN's line is counted.
  LogCapture capture;
  // An unrecognized scheme clears both the parsed DSN and the stored text and logs one error with
  // the parser's reason.
  options->setDsn("ftp://key@host/42");
  EXPECT_EQ(options->parsedDsn(), nullptr);
  EXPECT_EQ(options->dsn(), std::nullopt);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(capture.lines()[0].starts_with("[Dozidi] [error] [DozidiOptions:"));
  EXPECT_TRUE(capture.lines()[0].ends_with("] Could not parse the DSN: Unrecognized URL scheme in DSN."))
      << capture.lines()[0];

  struct Case {
    std::optional<double> rate;
    std::optional<double> sample;
    std::optional<double> traces;
  };
  // The same input goes to all three setters: outside the range 0 to 1 sampleRate falls back to
  // 1.0 while the traces and profiles rates become absent; 0.0 and 1.0 are kept, and nullopt
  // clears all three.
  const Case cases[] = {{1.5, 1.0, std::nullopt}, {-0.1, 1.0, std::nullopt}, {0.0, 0.0, 0.0},
                        {1.0, 1.0, 1.0},          {std::nullopt, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    // A missing rate is traced as -99 so that row stays identifiable in failure output.
    SCOPED_TRACE(c.rate.value_or(-99));
    options->setSampleRate(c.rate);
    options->setTracesSampleRate(c.rate);
    options->setProfilesSampleRate(c.rate);
    EXPECT_EQ(options->sampleRate(), c.sample);
    EXPECT_EQ(options->tracesSampleRate(), c.traces);
    EXPECT_EQ(options->profilesSampleRate(), c.traces);
  }
  // The instance has no traces sampler, and a traces rate of zero is still expected to leave
  // tracing disabled.
  options->setTracesSampleRate(0.0);
  EXPECT_FALSE(options->isTracingEnabled());
}

// Every interval, time-out and size is checked where it is set: set directly or read from a
// dictionary, a value out of range is refused with one error line and the option keeps its value.
TEST_F(ReporterOptionsTests, NumericOptionsRefuseValuesOutOfRange) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // Each row gives a direct assignment and an equivalent dictionary entry, and both paths must
  // leave the default named in kept.
  struct Case {
    const char* name;
    std::function<void(DozidiOptions&)> set;
    Dictionary entries;
    Reading read;
    Value kept;
  };
  const auto hang = [](auto& o) { return Value(o.appHangTimeoutInterval.value()); };
  const auto idle = [](auto& o) { return Value(o.idleTimeout.value()); };
  const auto session = [](auto& o) { return Value(o.sessionTrackingIntervalMillis.value()); };
  const auto size = [](auto& o) { return Value(o.maxAttachmentSize.value()); };
  const auto crumbs = [](auto& o) { return Value(o.maxBreadcrumbs.value()); };
  // Refused values include infinity, NaN, negatives, 1e300, 86401 seconds for the idle time-out
  // and 2^40 for the session interval; the negative casts yield values near 2^64, so they too fall
  // out of range.
  const Case cases[] = {
      {"hang time-out infinite", [&](auto& o) { o.appHangTimeoutInterval = kInfinity; },
       {{"appHangTimeoutInterval", kInfinity}}, hang, 2.0},
      {"hang time-out huge", [](auto& o) { o.appHangTimeoutInterval = 1e300; }, {{"appHangTimeoutInterval", 1e300}},
       hang, 2.0},
      {"hang time-out not a number", [](auto& o) { o.appHangTimeoutInterval = std::nan(""); },
       {{"appHangTimeoutInterval", std::nan("")}}, hang, 2.0},
      {"hang time-out negative", [](auto& o) { o.appHangTimeoutInterval = -1; }, {{"appHangTimeoutInterval", -1}},
       hang, 2.0},
      {"idle time-out negative infinity", [&](auto& o) { o.idleTimeout = -kInfinity; }, {{"idleTimeout", -kInfinity}},
       idle, 3.0},
      {"idle time-out beyond a day", [](auto& o) { o.idleTimeout = 86401; }, {{"idleTimeout", 86401}}, idle, 3.0},
      {"session interval beyond 32 bits", [](auto& o) { o.sessionTrackingIntervalMillis = 1ull << 40; },
       {{"sessionTrackingIntervalMillis", 1ull << 40}}, session, 30000},
      {"attachment size negative", [](auto& o) { o.maxAttachmentSize = static_cast<std::uint64_t>(-5); },
       {{"maxAttachmentSize", -5}}, size, 20971520},
      {"breadcrumbs infinite", [](auto& o) { o.maxBreadcrumbs = static_cast<std::uint64_t>(-1); },
       {{"maxBreadcrumbs", kInfinity}}, crumbs, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs each row twice, once by assignment on a created instance and once through initWithDict,
    // with a new capture each pass so each path must log exactly one line.
    for (const bool fromDictionary : {false, true}) {
      LogCapture capture;
      std::shared_ptr<DozidiOptions> options;
      if (fromDictionary) {
        Dictionary dict = c.entries;
        dict.set("dsn", kDsn);
        options = DozidiOptions::initWithDict(dict, nullptr);
        ASSERT_NE(options, nullptr);
      } else {
        options = DozidiOptions::create();
        c.set(*options);
      }
      EXPECT_EQ(c.read(*options), c.kept);
      const auto lines = capture.lines();
      ASSERT_EQ(lines.size(), 1u);
      // The line must be an error from DozidiOptions whose message begins with Refusing.
      EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[Dozidi\] \[error\] \[DozidiOptions:\d+\] Refusing .*)")))
          << lines[0];
    }
  }
  // The ends of each range are accepted.
  auto options = DozidiOptions::create();
  LogCapture capture;
  // Zero and the upper limit constants are accepted without a log line, so each range is closed at
  // both ends.
  options->appHangTimeoutInterval = 0;
  EXPECT_EQ(options->appHangTimeoutInterval, 0.0);
  options->appHangTimeoutInterval = DozidiOptions::kMaxInterval;
  EXPECT_EQ(options->appHangTimeoutInterval, DozidiOptions::kMaxInterval);
  options->maxAttachmentSize = DozidiOptions::kMaxCount;
  EXPECT_EQ(options->maxAttachmentSize, DozidiOptions::kMaxCount);
  EXPECT_TRUE(capture.lines().empty());
}

// isBlock is expected to be true for a wrapped crash callback and false for a wrapped regular
// expression and for plain text.
TEST_F(ReporterOptionsTests, IsBlockKnowsTheCallbacksOnly) {
  const DozidiOnCrashedLastRunCallback onCrash = [](auto) {};
  EXPECT_TRUE(DozidiOptions::isBlock(dozidiObjectValue(onCrash)));
  EXPECT_FALSE(DozidiOptions::isBlock(dozidiObjectValue(DozidiRegularExpression{".*", true})));
  EXPECT_FALSE(DozidiOptions::isBlock("text"));
}

// The options must reference the delegate without keeping it alive: once every other holder is
// gone, the weak pointer expires.
TEST_F(ReporterOptionsTests, UrlSessionDelegateIsHeldWeakly) {
  auto delegate = std::make_shared<foundation::URLSessionDelegate>();
  Dictionary dict{{"dsn", kDsn}, {"urlSessionDelegate", dozidiObjectValue<foundation::URLSessionDelegate>(delegate)}};
  auto options = DozidiOptions::initWithDict(dict, nullptr);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->urlSessionDelegate.lock(), delegate);
  // Clearing the dictionary drops its reference first, so the reset on the next line releases the
  // last owner.
  dict = Dictionary{};
  delegate.reset();
  EXPECT_TRUE(options->urlSessionDelegate.expired());
}

}  // namespace
