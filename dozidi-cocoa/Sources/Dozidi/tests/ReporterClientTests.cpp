// The client, the hub and the SDK's start-up, against a loopback ingestion server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiBaseIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiDependencyContainer.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiGlobalEventProcessor.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/PrivateDozidiSDKOnly.h"
#include "dozidi-cocoa/Sources/Dozidi/Integrations/DozidiCrashWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiException.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMechanism.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMessage.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiCurrentDate.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiInstallation.h"
#include "dozidi-cocoa/Sources/Dozidi/Tools/DozidiRandom.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiFileManager.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiSerialization.h"
#include "dozidi-cocoa/Sources/Dozidi/tests/InstallationTesting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/tests/UIDeviceTesting.h"
#include "testing/Gzip.h"
#include "testing/IngestionServer.h"

namespace {

using namespace std::chrono_literals;
using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Gives an empty string when the body is not valid gzip, so itemsOf then finds no envelope.
std::string gunzip(const std::string& bytes) { return testing_support::gunzip(bytes).value_or(""); }

/// The items of one upload: their type and parsed payload.
struct SentItem {
  std::string type;
  Value payload;
};
// Gunzips the body and parses it as an envelope: a body that fails either step gives no items.
// Each item keeps its type, and a payload that is not JSON gives a default Value.
std::vector<SentItem> itemsOf(const testing_support::IngestionRequest& request) {
  std::vector<SentItem> items;
  auto envelope = DozidiSerialization::envelopeWithData(gunzip(request.body));
  if (!envelope) return items;
  for (const auto& item : envelope->items()) {
    auto parsed = foundation::JSONSerialization::JSONObjectWithData(item->data().view());
    items.push_back({item->header().type, parsed ? *parsed : Value()});
  }
  return items;
}

// Each draw gives the same value, which makes sample-rate decisions predictable.
class FixedRandom final : public DozidiRandom {
 public:
  explicit FixedRandom(double value) : value_(value) {}
  double nextNumber() override { return value_; }

 private:
  double value_;
};

/// Records installs and uninstalls in one shared journal.
std::vector<std::string>& journal() {
  // Shared by every RecordingIntegration and kept across tests, so SetUp clears it.
  static std::vector<std::string> entries;
  return entries;
}

// Mask is what integrationOptions reports. installWithOptions records an install only when
// shouldBeEnabledWithOptions agrees; otherwise it gives false and the journal stays as it was.
template <std::uint32_t Mask>
class RecordingIntegration : public DozidiBaseIntegration {
 public:
  explicit RecordingIntegration(std::string name) : name_(std::move(name)) {}
  std::string integrationName() const override { return name_; }
  std::uint32_t integrationOptions() const override { return Mask; }
  bool installWithOptions(const DozidiOptions& options) override {
    if (!shouldBeEnabledWithOptions(options)) return false;
    journal().push_back("install " + name_);
    return true;
  }
  void uninstall() override { journal().push_back("uninstall " + name_); }

 private:
  std::string name_;
};

using SessionsIntegration = RecordingIntegration<kIntegrationOptionEnableAutoSessionTracking>;
using HangsIntegration = RecordingIntegration<kIntegrationOptionEnableAppHangTracking>;
using PlainIntegration = RecordingIntegration<kIntegrationOptionNone>;

class ReporterClientTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  // Once for the suite, each integration name is registered with a factory for a recording double
  // and a predicate that recognises that double by its type.
  static void SetUpTestSuite() {
    DozidiSDK::registerIntegration(
        "DozidiAutoSessionTrackingIntegration",
        [] { return std::make_shared<SessionsIntegration>("DozidiAutoSessionTrackingIntegration"); },
        [](const DozidiIntegration& i) { return dynamic_cast<const SessionsIntegration*>(&i) != nullptr; });
    DozidiSDK::registerIntegration(
        "DozidiANRTrackingIntegration",
        [] { return std::make_shared<HangsIntegration>("DozidiANRTrackingIntegration"); },
        [](const DozidiIntegration& i) { return dynamic_cast<const HangsIntegration*>(&i) != nullptr; });
    DozidiSDK::registerIntegration(
        "DozidiCrashIntegration", [] { return std::make_shared<PlainIntegration>("DozidiCrashIntegration"); },
        [](const DozidiIntegration& i) { return dynamic_cast<const PlainIntegration*>(&i) != nullptr; });
  }

  // Turns on debug logging, clears the journal, and resets the crashed-last-run flag and the
  // cached installation id, so no test sees another's state.
  void SetUp() override {
    TemporaryDeviceRoot::SetUp();
    DozidiLog::configure(true, DozidiEventLevel::Debug);
    journal().clear();
    DozidiSDK::setCrashedLastRunCalled(false);
    resetCachedInstallationIdForTesting();
  }
  // Closes the SDK before the global processors are removed and logging is restored.
  void TearDown() override {
    DozidiSDK::close();
    DozidiGlobalEventProcessor::shared().removeAllProcessors();
    DozidiLog::configure(false, DozidiEventLevel::Error);
    TemporaryDeviceRoot::TearDown();
  }

  // The DSN of the loopback server with kKey and project path "/42".
  std::string dsn() const { return server.dsn(kKey, "/42"); }

  /// Starts with the server's DSN, a release and `configure`'s changes.
  void start(const std::function<void(DozidiOptions&)>& configure = {}) {
    // configure runs after the DSN and release are set, so it can override either. The assert
    // stops the test when the SDK did not enable.
    DozidiSDK::startWithConfigureOptions([&](DozidiOptions& options) {
      options.setDsn(dsn());
      options.releaseName = "com.morvit.Fendrel@1.0+7";
      if (configure) configure(options);
    });
    ASSERT_TRUE(DozidiSDK::isEnabled());
  }
  // Blocks up to 30 seconds so that every queued envelope has reached the server before the test
  // reads it.
  void flush() { DozidiSDK::flush(30); }
  /// Every item uploaded so far, in order.
  std::vector<SentItem> sent() const {
    // Requests in the order the server received them, items in envelope order.
    std::vector<SentItem> all;
    for (const auto& request : server.requests()) {
      for (auto& item : itemsOf(request)) all.push_back(std::move(item));
    }
    return all;
  }
  // Only "event" items whose payload parsed to a JSON object.
  std::vector<Dictionary> sentEvents() const {
    std::vector<Dictionary> events;
    for (const auto& item : sent()) {
      if (item.type == "event" && item.payload.dictionary()) events.push_back(*item.payload.dictionary());
    }
    return events;
  }

  testing_support::IngestionServer server;
};

// Three capture kinds must each get the options' environment and release, the installation id as
// user, the scope's device context and the collected device, app and culture contexts.
TEST_F(ReporterClientTests, MessagesErrorsAndExceptionsArriveEnriched) {
  start([](DozidiOptions& options) { options.environment = "staging"; });
  DozidiSDK::configureScope([](DozidiScope& scope) {
    scope.setContextValue(Dictionary{{"model", "desk"}}, "device");
  });
  DozidiSDK::captureMessage("hello");
  DozidiSDK::captureError(foundation::Error("NetDomain", 7));
  DozidiSDK::captureException(DozidiNSException{"RangeError", "index 3 beyond 2", Dictionary{{"index", 3}}});
  flush();

  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event["platform"], Value("cocoa"));
    EXPECT_EQ(event["environment"], Value("staging"));
    EXPECT_EQ(event["release"], Value("com.morvit.Fendrel@1.0+7"));
    EXPECT_EQ(event["user"]["id"], Value(DozidiInstallation::id()));
    // The expected list names the session-tracking and crash integrations by shortened names; hang
    // tracking is not in it.
    EXPECT_EQ(event["sdk"]["integrations"], Value(Array{"AutoSessionTracking", "Crash"}));
    EXPECT_EQ(event["contexts"]["device"]["model"], Value("desk"));
    // The memory figures vary from run to run, so only their presence as numbers is checked.
    EXPECT_TRUE(event["contexts"]["device"]["free_memory"].asUInt64());
    EXPECT_TRUE(event["contexts"]["app"]["app_memory"].asUInt64());
    EXPECT_EQ(event["contexts"]["app"]["permissions"]["push_notifications"], Value("unknown"));
    EXPECT_TRUE(event["contexts"]["culture"]["timezone"].string());
  }
  EXPECT_EQ(events[0]["level"], Value("info"));
  EXPECT_EQ(events[0]["message"]["formatted"], Value("hello"));
  EXPECT_EQ(events[1]["level"], Value("error"));
  EXPECT_EQ(events[1]["exception"]["values"][0]["type"], Value("NetDomain"));
  // The error's domain becomes the exception type, and its code becomes the value text "Code: 7".
  EXPECT_EQ(events[1]["exception"]["values"][0]["value"], Value("Code: 7"));
  EXPECT_EQ(events[1]["exception"]["values"][0]["mechanism"]["type"], Value("NSError"));
  EXPECT_EQ(events[2]["exception"]["values"][0]["type"], Value("RangeError"));
  EXPECT_EQ(events[2]["exception"]["values"][0]["value"], Value("index 3 beyond 2"));
  // The exception's user info ends up under the "user info" context.
  EXPECT_EQ(events[2]["contexts"]["user info"]["index"], Value(3));
  // Events with stack traces list the images their frames point into: this program's among them.
  for (const std::size_t index : {1u, 2u}) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(events[index]["threads"]["values"].array());
    const Array* images = events[index]["debug_meta"]["images"].array();
    ASSERT_TRUE(images != nullptr && !images->empty()) << events[index]["debug_meta"].description();
    bool program = false;
    for (const Value& image : *images) {
      // Any image may match: the test binary's own image has its name and type "elf".
      program |= image["name"] == Value("ReporterClientTests") && image["type"] == Value("elf");
    }
    EXPECT_TRUE(program) << events[index]["debug_meta"].description();
  }
}

// The culture names the user's locale in its own language, from the system's locale data.
TEST_F(ReporterClientTests, TheCultureNamesTheLocale) {
  // LC_ALL is set to `environment`, and the culture must report `locale` and, when present,
  // `displayName`. "C" maps to en_US_POSIX, and a locale the system lacks gets no display name.
  struct Case {
    const char* environment;
    const char* locale;
    std::optional<std::string> displayName;  // none: the locale is not installed
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de_DE", "Deutsch (Deutschland)"},
      {"C", "en_US_POSIX", "English (United States, Computer)"},
      {"xx_YY.UTF-8", "xx_YY", std::nullopt},
  };
  // A standalone client is used, not the SDK, and prepareEvent runs again for each case, so every
  // event reads the LC_ALL just set.
  auto options = DozidiOptions::create();
  options->setDsn(dsn());
  auto client = DozidiClient::initWithOptions(options);
  ASSERT_TRUE(client);
  auto scope = DozidiScope::create();
  scope->setContextValue(Dictionary{{"model", "desk"}}, "device");
  const char* saved = std::getenv("LC_ALL");
  // The earlier LC_ALL is kept so it can be put back, or removed if it was unset, after the loop.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    ::setenv("LC_ALL", c.environment, 1);
    auto event = client->prepareEvent(DozidiEvent::initWithLevel(DozidiEventLevel::Info), *scope, false);
    ASSERT_TRUE(event && event->context);
    const Value culture = (*event->context)["culture"];
    EXPECT_EQ(culture["locale"], Value(c.locale));
    EXPECT_EQ(culture["display_name"], c.displayName ? Value(*c.displayName) : Value());
  }
  if (previous) ::setenv("LC_ALL", previous->c_str(), 1);
  else ::unsetenv("LC_ALL");
}

// The event's own environment and release are kept over the options', but the options' dist
// replaces the event's.
TEST_F(ReporterClientTests, TheOptionsFillOnlyWhatTheEventLacksExceptTheDist) {
  start([](DozidiOptions& options) {
    options.environment = "staging";
    options.dist = "from-options";
  });
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Warning);
  event->environment = "own";
  event->releaseName = "own@2";
  event->dist = "own";
  DozidiSDK::captureEvent(event);
  // A scope block changes a copy: the hub's scope keeps its tags.
  DozidiSDK::configureScope([](DozidiScope& scope) { scope.setTagValue("kept", "t"); });
  // clear empties only this capture's copy of the scope, so this event has no "t" tag while the
  // hub's scope keeps it.
  DozidiSDK::captureMessage("m", [](DozidiScope& scope) { scope.clear(); });
  flush();
  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["environment"], Value("own"));
  EXPECT_EQ(events[0]["release"], Value("own@2"));
  EXPECT_EQ(events[0]["dist"], Value("from-options"));
  EXPECT_TRUE(events[1]["tags"]["t"].isAbsent());
  EXPECT_EQ(DozidiSDK::currentHub()->scope()->tags()["t"], Value("kept"));
}

// A fixed draw of 0.5 drives sampling. Drops by before-send, by an event processor and by the
// sample rate must each be counted once, under reason and category, in a client report item.
TEST_F(ReporterClientTests, DroppedEventsAreCountedInTheNextEnvelope) {
  DozidiDependencyContainer::sharedInstance()->setRandom(std::make_shared<FixedRandom>(0.5));
  std::atomic<int> beforeSendCalls = 0;
  start([&](DozidiOptions& options) {
    options.setSampleRate(0.5);  // a draw equal to the rate is kept
    options.beforeSend = [&](std::shared_ptr<DozidiEvent> event) -> std::shared_ptr<DozidiEvent> {
      ++beforeSendCalls;
      return event->message && event->message->formatted() == "drop" ? nullptr : event;
    };
  });
  DozidiGlobalEventProcessor::shared().addEventProcessor([](std::shared_ptr<DozidiEvent> event) {
    return event->message && event->message->formatted() == "processor" ? nullptr : event;
  });
  DozidiSDK::captureMessage("drop");
  DozidiSDK::captureMessage("processor");
  DozidiSDK::captureMessage("kept");
  EXPECT_EQ(beforeSendCalls, 2);  // a processor's drop skips before-send
  // A rate of 0.25 against the draw of 0.5 drops "sampled" for sample_rate. With no rate, "last"
  // is sent.
  DozidiSDK::currentHub()->getClient()->options()->setSampleRate(0.25);
  DozidiSDK::captureMessage("sampled");
  DozidiSDK::currentHub()->getClient()->options()->setSampleRate(std::nullopt);
  DozidiSDK::captureMessage("last");
  flush();

  const auto items = sent();
  std::vector<std::string> reasons;
  std::vector<std::string> messages;
  for (const auto& item : items) {
    if (item.type == "event") messages.push_back(*item.payload["message"]["formatted"].string());
    // A client report lists discarded_events entries, each flattened here to
    // "reason:category:quantity".
    if (item.type != "client_report") continue;
    for (const auto& entry : *item.payload["discarded_events"].array()) {
      reasons.push_back(*entry["reason"].string() + ":" + *entry["category"].string() + ":" +
                        std::to_string(*entry["quantity"].asInt64()));
    }
  }
  // Only the two messages that no rule dropped reach the server.
  EXPECT_EQ(messages, (std::vector<std::string>{"kept", "last"}));
  std::sort(reasons.begin(), reasons.end());
  // Sorted first, so the check does not depend on the entry order within the report.
  EXPECT_EQ(reasons, (std::vector<std::string>{"before_send:error:1", "event_processor:error:1", "sample_rate:error:1"}));
}

// Eight threads prepare fatal events at the same time, and onCrashedLastRun must still fire
// exactly once. SetUp's reset of the flag lets it fire once in this test.
TEST_F(ReporterClientTests, CrashedLastRunRunsOnceAcrossEightThreads) {
  std::atomic<int> calls = 0;
  start([&](DozidiOptions& options) { options.onCrashedLastRun = [&](std::shared_ptr<DozidiEvent>) { ++calls; }; });
  auto client = DozidiSDK::currentHub()->getClient();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Fatal);
      (void)client->prepareEvent(event, *DozidiScope::create(), false, true);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls, 1);
}

// An out_of_memory mechanism removes free_memory and app_memory from the contexts the scope
// supplied, but other device keys such as model stay.
TEST_F(ReporterClientTests, OutOfMemoryCrashesLoseTheMemoryFigures) {
  start();
  auto scope = DozidiScope::create();
  scope->setContextValue(Dictionary{{"free_memory", 1}, {"model", "desk"}}, "device");
  scope->setContextValue(Dictionary{{"app_memory", 2}}, "app");
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Fatal);
  auto exception = DozidiException::initWithValue("oom", "OOM");
  exception->mechanism = DozidiMechanism::initWithType("out_of_memory");
  event->exceptions = std::vector{exception};
  auto prepared = DozidiSDK::currentHub()->getClient()->prepareEvent(event, *scope, false, true);
  ASSERT_TRUE(prepared);
  EXPECT_TRUE((*prepared->context)["device"]["free_memory"].isAbsent());
  EXPECT_EQ((*prepared->context)["device"]["model"], Value("desk"));
  EXPECT_TRUE((*prepared->context)["app"]["app_memory"].isAbsent());
}

// Each case sets the orientation and battery, then checks the device context. The battery level
// 0.57 is sent as 57, charging maps to true and unplugged to false, and an unknown state with
// level -1 sends neither. Upside-down portrait reports "portrait", face-up reports "landscape",
// and unknown orientation sends none.
TEST_F(ReporterClientTests, DeviceExtrasTellOnlyTheOrientationAndBatteryTheDeviceKnows) {
  start();
  auto& device = uikit::UIDevice::current();
  const std::string noSupplies = testing::TempDir() + "/no-power-supplies";
  std::filesystem::create_directories(noSupplies);
  struct Case {
    const char* name;
    uikit::UIDeviceOrientation orientation;
    std::optional<std::pair<uikit::UIDeviceBatteryState, float>> battery;  // none: no battery at all
    Value orientationText, level, charging;                                  // absent: not sent
  } cases[] = {
      {"a desktop without a battery", uikit::UIDeviceOrientation::Unknown, std::nullopt, Value(), Value(), Value()},
      {"a battery at 57 %, discharging", uikit::UIDeviceOrientation::Unknown,
       std::pair{uikit::UIDeviceBatteryState::Unplugged, 0.57f}, Value(), Value(std::int64_t{57}), Value(false)},
      {"a full battery, charging, held upside down", uikit::UIDeviceOrientation::PortraitUpsideDown,
       std::pair{uikit::UIDeviceBatteryState::Charging, 1.0f}, Value("portrait"), Value(std::int64_t{100}), Value(true)},
      {"a battery whose level is not known, lying flat", uikit::UIDeviceOrientation::FaceUp,
       std::pair{uikit::UIDeviceBatteryState::Unknown, -1.0f}, Value("landscape"), Value(), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.setOrientation(c.orientation);
    if (c.battery) {
      uikit::setBatteryForTesting(device, c.battery->first, c.battery->second);
    } else {
      // An empty power-supply folder stands for a device with no battery.
      uikit::setPowerSupplyFolderForTesting(device, noSupplies);
    }
    auto scope = DozidiScope::create();
    scope->setContextValue(Dictionary{{"model", "desk"}}, "device");
    auto prepared = DozidiSDK::currentHub()->getClient()->prepareEvent(DozidiEvent::initWithLevel(DozidiEventLevel::Error),
                                                                       *scope, false);
    ASSERT_TRUE(prepared);
    const Value& context = (*prepared->context)["device"];
    EXPECT_EQ(context["orientation"], c.orientationText);
    EXPECT_EQ(context["battery_level"], c.level);
    EXPECT_EQ(context["charging"], c.charging);
  }
  // Puts back the default orientation and the system's power-supply folder for later tests.
  device.setOrientation(uikit::UIDeviceOrientation::Unknown);
  uikit::setPowerSupplyFolderForTesting(device, "/sys/class/power_supply");
}

// Each list entry is "which session, status, error count". The second start sends its own "ok"
// before the first's "exited". A warning envelope leaves the count at 0, while the error envelope
// and the captured error raise it to 1 and then 2, and ending the session sends "exited 2".
TEST_F(ReporterClientTests, SessionsStartBeforeThePreviousEndsAndCountErrors) {
  start();
  auto hub = DozidiSDK::currentHub();
  auto fileManager = hub->getClient()->fileManager();
  hub->startSession();
  // The current session's file exists while a session runs and is removed when it ends.
  EXPECT_TRUE(foundation::FileManager::defaultManager().fileExists(fileManager->currentSessionFilePath()));
  const auto first = hub->session()->sessionId();
  hub->startSession();
  const auto second = hub->session()->sessionId();
  // A warning in an envelope leaves the count alone; an error raises it and adds the session.
  auto warning = DozidiEvent::initWithLevel(DozidiEventLevel::Warning);
  hub->captureEnvelope(DozidiEnvelope::initWithEvent(*warning));
  auto error = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  hub->captureEnvelope(DozidiEnvelope::initWithEvent(*error));
  DozidiSDK::captureError(foundation::Error("D", 1));
  hub->endSession();
  EXPECT_FALSE(foundation::FileManager::defaultManager().fileExists(fileManager->currentSessionFilePath()));
  flush();

  std::vector<std::string> sessions;
  for (const auto& item : sent()) {
    if (item.type != "session") continue;
    const auto id = *item.payload["sid"].string();
    sessions.push_back((id == first.uuidString() ? "first " : id == second.uuidString() ? "second " : "? ") +
                       *item.payload["status"].string() + " " + std::to_string(*item.payload["errors"].asInt64()));
  }
  EXPECT_EQ(sessions, (std::vector<std::string>{"first ok 0", "second ok 0", "first exited 0", "second ok 1",
                                                "second ok 2", "second exited 2"}));
}

// Reports a crash on the last launch every time it is asked.
class CrashedLastLaunch final : public DozidiCrashWrapper {
 public:
  bool crashedLastLaunch() override { return true; }
};

// A hub whose crash wrapper reports a crash leaves the cached session in place, while the SDK's
// own hub closes and deletes it. A crash event then sends the stored crashed session as "abnormal"
// and deletes its file, and the three items must arrive in the expected order.
TEST_F(ReporterClientTests, TheCachedSessionClosesUnlessTheLastLaunchCrashed) {
  start();
  auto client = DozidiSDK::currentHub()->getClient();
  auto fileManager = client->fileManager();
  auto stored = DozidiSession::initWithReleaseName("com.morvit.Fendrel@1.0+7");
  fileManager->storeCurrentSession(*stored);

  auto afterCrash = DozidiHub::initWithClient(client, nullptr, std::make_shared<CrashedLastLaunch>(),
                                              DozidiDefaultCurrentDateProvider::sharedInstance());
  afterCrash->closeCachedSessionWithTimestamp(std::nullopt);
  ASSERT_TRUE(fileManager->readCurrentSession());

  DozidiSDK::currentHub()->closeCachedSessionWithTimestamp(std::nullopt);
  EXPECT_FALSE(fileManager->readCurrentSession());
  // A crash event goes out with the crashed session, which is then deleted.
  fileManager->storeCrashedSession(*stored);
  DozidiSDK::captureCrashEvent(DozidiEvent::initWithLevel(DozidiEventLevel::Fatal));
  EXPECT_FALSE(fileManager->readCrashedSession());
  flush();
  std::vector<std::string> types;
  for (const auto& item : sent()) {
    types.push_back(item.type + (item.type == "session" ? " " + *item.payload["status"].string() : ""));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"session abnormal", "event", "session ok"}));
}

// The list holds a duplicate, an unknown name and hang tracking with a timeout of 0. Only session
// tracking and crash install, in list order, and each skip leaves a debug line, which
// options.debug makes visible to the capture.
TEST_F(ReporterClientTests, WithOnlyADsnIntegrationsInstallInListOrderByTheirOptions) {
  LogCapture log;
  DozidiSDK::startWithConfigureOptions([&](DozidiOptions& options) {
    options.setDsn(dsn());
    options.debug = true;
    options.enableAppHangTracking = true;
    options.appHangTimeoutInterval = 0;
    options.setIntegrations({"DozidiAutoSessionTrackingIntegration", "DozidiANRTrackingIntegration", "Missing",
                             "DozidiCrashIntegration", "DozidiAutoSessionTrackingIntegration"});
  });
  EXPECT_TRUE(DozidiSDK::currentHub()->getClient());
  EXPECT_EQ(journal(), (std::vector<std::string>{"install DozidiAutoSessionTrackingIntegration",
                                                 "install DozidiCrashIntegration"}));
  const auto lines = log.lines();
  const auto logged = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(logged("Not going to enable DozidiANRTrackingIntegration because appHangTimeoutInterval is 0."));
  EXPECT_TRUE(logged("couldn't find \"Missing\" -> skipping."));
  EXPECT_TRUE(logged("already installed \"DozidiAutoSessionTrackingIntegration\" -> skipping."));

  // A second start uninstalls what the replaced hub had installed before installing again.
  journal().clear();
  // A new start first uninstalls everything the replaced hub installed, in install order, then
  // installs only the crash integration.
  start([](DozidiOptions& options) { options.setIntegrations({"DozidiCrashIntegration"}); });
  EXPECT_EQ(journal(), (std::vector<std::string>{"uninstall DozidiAutoSessionTrackingIntegration",
                                                 "uninstall DozidiCrashIntegration", "install DozidiCrashIntegration"}));
}

// An empty options dictionary has no DSN: the SDK stays disabled and installs nothing. The error
// is the second-to-last log line, and captures give the empty id.
TEST_F(ReporterClientTests, NoDsnStartsNothingAndSaysWhy) {
  LogCapture log;
  DozidiSDK::startWithOptions(Dictionary{});
  EXPECT_FALSE(DozidiSDK::isEnabled());
  EXPECT_TRUE(journal().empty());
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("Error while initializing the SDK"), std::string::npos);
  EXPECT_EQ(DozidiSDK::captureMessage("nobody listens"), DozidiId::empty());
}

TEST_F(ReporterClientTests, StartMovesThePreviousRunsStateAside) {
  auto options = DozidiOptions::create();
  options->setDsn(dsn());
  auto fileManager = DozidiFileManager::initWithOptions(*options, DozidiDefaultCurrentDateProvider::sharedInstance(),
                                                        nullptr, nullptr);
  ASSERT_TRUE(fileManager);
  auto& files = foundation::FileManager::defaultManager();
  // A current app state and breadcrumb file exist before start, and start must move both to the
  // previous-run paths.
  ASSERT_TRUE(files.writeFileAtomically(fileManager->appStateFilePath(), std::string_view("{}")).ok());
  ASSERT_TRUE(files.writeFileAtomically(fileManager->breadcrumbsFilePathOne(), std::string_view("{}\n")).ok());
  start();
  EXPECT_FALSE(files.fileExists(fileManager->appStateFilePath()));
  EXPECT_TRUE(files.fileExists(fileManager->previousAppStateFilePath()));
  EXPECT_FALSE(files.fileExists(fileManager->breadcrumbsFilePathOne()));
  EXPECT_TRUE(files.fileExists(fileManager->previousBreadcrumbsFilePathOne()));

  // The installation file is made on first use, directly in the caches folder: the first session
  // of the started SDK carries the id the file holds.
  const std::string installation = files.cachesDirectory().path() + "/INSTALLATION";
  EXPECT_FALSE(files.fileExists(installation));
  // Starting a session creates the installation file. Its bytes must equal installationID and the
  // session's distinct id.
  DozidiSDK::startSession();
  auto stored = files.readFile(installation);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes(), PrivateDozidiSDKOnly::installationID());
  auto session = fileManager->readCurrentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->distinctId(), stored->bytes());
}

TEST_F(ReporterClientTests, HybridLayersReachTheOptionsTheAppStartAndTheCache) {
  // Before start the options exist but hold no parsed DSN.
  EXPECT_FALSE(PrivateDozidiSDKOnly::options()->parsedDsn());  // defaults before start
  start();
  EXPECT_EQ(PrivateDozidiSDKOnly::options(), DozidiSDK::currentHub()->getClient()->options());

  std::shared_ptr<const DozidiAppStartMeasurement> seen;
  // The callback must get the very measurement set through the SDK. It is cleared right after, so
  // no later set calls into the lambda after `seen` goes out of scope.
  PrivateDozidiSDKOnly::setOnAppStartMeasurementAvailable([&](auto measurement) { seen = measurement; });
  auto measurement = std::make_shared<DozidiAppStartMeasurement>(DozidiAppStartMeasurement::initWithType(
      DozidiAppStartType::Cold, foundation::Date(), 1.5, foundation::Date(), foundation::Date()));
  DozidiSDK::setAppStartMeasurement(measurement);
  PrivateDozidiSDKOnly::setOnAppStartMeasurementAvailable(nullptr);
  EXPECT_EQ(seen, measurement);
  EXPECT_EQ(PrivateDozidiSDKOnly::appStartMeasurement(), measurement);

  // An envelope read back from its text goes out through the reporter.
  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Warning);
  event->message = DozidiMessage::initWithFormatted("from outside");
  auto text = DozidiSerialization::dataWithEnvelope(*DozidiEnvelope::initWithEvent(*event), nullptr);
  ASSERT_TRUE(text);
  // Text that is not an envelope gives none.
  EXPECT_FALSE(PrivateDozidiSDKOnly::envelopeWithData("not an envelope"));
  // The serialized envelope is read back and captured, and the server must receive its one event
  // unchanged.
  PrivateDozidiSDKOnly::captureEnvelope(PrivateDozidiSDKOnly::envelopeWithData(text->bytes()));
  flush();
  const auto events = sentEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"]["formatted"], Value("from outside"));
}

}  // namespace
