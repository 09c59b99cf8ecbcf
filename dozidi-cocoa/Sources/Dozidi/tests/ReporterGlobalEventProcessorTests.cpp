// The global event processors as the client runs them while it prepares an event.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiGlobalEventProcessor.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiOptions.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiMessage.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "platform/foundation/tests/TemporaryDeviceRoot.h"

namespace {

using foundation::Value;

// A well-formed DSN that SetUp gives every fixture's options; both tests assert that a client can
// be made from it.
constexpr const char* kDsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42";

class ReporterGlobalEventProcessorTests : public foundation::test_support::TemporaryDeviceRoot {
 protected:
  void SetUp() override {
    TemporaryDeviceRoot::SetUp();
    options = DozidiOptions::create();
    options->setDsn(std::string(kDsn));
  }
  void TearDown() override {
    // The processor list is one shared instance, so clearing it here keeps processors that one
    // test added, even a test that failed an assertion, from running in the next test.
    DozidiGlobalEventProcessor::shared().removeAllProcessors();
    TemporaryDeviceRoot::TearDown();
  }
  static std::shared_ptr<DozidiEvent> message(const std::string& text) {
    auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Info);
    event->message = DozidiMessage::initWithFormatted(text);
    return event;
  }
  // Gives "" when the event has no tags or no "order" tag. Each processor appends to this text, so
  // it records the order the chain ran in, e.g. "scope" then "scope,first".
  static std::string order(const DozidiEvent& event) {
    return event.tags ? (*event.tags)["order"].asString().value_or("") : "";
  }

  std::shared_ptr<DozidiOptions> options;
};

TEST_F(ReporterGlobalEventProcessorTests, RunInOrderAfterTheScopeAndBeforeBeforeSendUntilOneDrops) {
  std::vector<std::string> beforeSend;
  options->beforeSend = [&](std::shared_ptr<DozidiEvent> event) {
    beforeSend.push_back(order(*event));
    return event;
  };
  auto client = DozidiClient::initWithOptions(options);
  ASSERT_TRUE(client);
  auto scope = DozidiScope::create();
  // The value comes first: this sets tag "order" to "scope", the start of every order text below.
  scope->setTagValue("scope", "order");

  // With no processors the event passes unchanged.
  auto prepared = client->prepareEvent(message("plain"), *scope, false);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(order(*prepared), "scope");

  auto& processors = DozidiGlobalEventProcessor::shared();
  processors.addEventProcessor([](std::shared_ptr<DozidiEvent> event) {
    // Dereferences tags without a check, which relies on the scope's tags being applied before the
    // processors run.
    event->tags->set("order", order(*event) + ",first");
    return event;
  });
  processors.addEventProcessor([](std::shared_ptr<DozidiEvent> event) {
    event->tags->set("order", order(*event) + ",second");
    return event;
  });
  processors.addEventProcessor([](std::shared_ptr<DozidiEvent> event) {
    // Returning nullptr drops the event, so prepareEvent returns null for it.
    return event->message->formatted() == "drop" ? nullptr : event;
  });
  int afterDrop = 0;
  processors.addEventProcessor([&](std::shared_ptr<DozidiEvent> event) {
    ++afterDrop;
    return event;
  });

  prepared = client->prepareEvent(message("kept"), *scope, false);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(order(*prepared), "scope,first,second");
  // The "kept" event passed the dropping processor, so the fourth one ran exactly once.
  EXPECT_EQ(afterDrop, 1);
  EXPECT_FALSE(client->prepareEvent(message("drop"), *scope, false));
  EXPECT_EQ(afterDrop, 1) << "the chain ends at the first drop";
  // Before-send saw "plain" with no processors and "kept" after the chain; the dropped event never
  // reached it.
  EXPECT_EQ(beforeSend, (std::vector<std::string>{"scope", "scope,first,second"})) << "a dropped event skips before-send";

  // Once removed, a processor that dropped events drops nothing.
  processors.removeAllProcessors();
  prepared = client->prepareEvent(message("drop"), *scope, false);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(order(*prepared), "scope");
}

TEST_F(ReporterGlobalEventProcessorTests, AddingWhileFourThreadsPrepareEventsIsSafe) {
  auto client = DozidiClient::initWithOptions(options);
  ASSERT_TRUE(client);
  auto& processors = DozidiGlobalEventProcessor::shared();
  std::atomic<bool> stop{false};
  std::atomic<int> prepared{0};
  std::vector<std::thread> preparers;
  // Each thread creates its own scope, so the only state the threads share is the client and the
  // processor list.
  for (int t = 0; t < 4; ++t) {
    preparers.emplace_back([&] {
      const auto scope = DozidiScope::create();
      while (!stop) {
        // A failing ASSERT here leaves only this thread's lambda; the others keep running until
        // stop is set.
        ASSERT_NE(client->prepareEvent(message("m"), *scope, false), nullptr);
        ++prepared;
      }
    });
  }
  // Keep changing the list until the preparing threads have run chains through it. Preparing an
  // event captures the threads' stacks and their images: a hundred chains take about a second.
  for (int i = 0; i < 500 || prepared < 100; ++i) {
    processors.addEventProcessor([](std::shared_ptr<DozidiEvent> e) { return e; });
    // Clearing every hundredth pass keeps the list at a hundred processors or fewer, and removes
    // entries while chains may be running over them.
    if (i % 100 == 99) processors.removeAllProcessors();
    if (i % 50 == 0) std::this_thread::yield();
  }
  stop = true;
  // The threads capture stop, prepared and client by reference, so they must all be joined before
  // these locals go out of scope.
  for (auto& thread : preparers) thread.join();
  EXPECT_GT(prepared.load(), 0);
}

}  // namespace
