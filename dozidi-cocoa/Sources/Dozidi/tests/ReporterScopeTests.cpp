/*
 * Tests of the scope: each mutator merges into the scope's state and tells every registered
 * observer the whole resulting value, the breadcrumb trail keeps only the newest within its
 * capacity, applyToEvent and applyToSession fill only what the event or session lacks, and
 * concurrent use stays consistent. Observers are registered with addObserver and record each call,
 * so a test can compare the exact sequence of calls. Most tests work on a standalone scope from
 * DozidiScope::create; the configureScope test goes through the global SDK, which is why TearDown
 * closes the SDK after every test. The concurrency tests bound their waits at five seconds, so a
 * held lock fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "JSONText.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiHub.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiSDK.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiTracer.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiEvent.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSession.h"
#include "dozidi-cocoa/Sources/Dozidi/Protocol/DozidiSpan.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiBreadcrumb.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiUser.h"
#include "dozidi-cocoa/Sources/Dozidi/Transport/DozidiEnvelope.h"

using foundation::Dictionary;

namespace {

// Observers are told after the scope let go of its locks, so calls from several threads may
// arrive at once: the recording has a lock of its own.
struct RecordingObserver : DozidiScopeObserver {
  // The mutex guards both lists; the tests read them only after the writing threads are joined or
  // the calls have returned on the same thread.
  std::mutex mutex;
  // Holds each extras dictionary exactly as delivered, in order, so tests can compare whole
  // snapshots and not just counts.
  std::vector<Dictionary> calls;
  // Holds one "<kind> <summary>" line per observer call of any kind; MutatorsChangeTheScope
  // compares it against an exact expected sequence.
  std::vector<std::string> events;
  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // Records into both lists under one hold of the lock, so calls and events keep the same relative
  // order. For example, extras with two keys give the event "extras 2".
  void setExtras(const Dictionary& extras) override {
    std::lock_guard lock(mutex);
    calls.push_back(extras);
    events.push_back("extras " + std::to_string(extras.size()));
  }
  // sortedJSON makes the strings independent of dictionary key order: merging {"a":"1"} into
  // {"b":"2"} reads {"a":"1","b":"2"}.
  void setTags(const Dictionary& tags) override { record("tags " + sortedJSON(tags)); }
  void setContext(const Dictionary& context) override { record("context " + sortedJSON(context)); }
  void setUser(const std::shared_ptr<DozidiUser>& user) override { record(user ? "user" : "no user"); }
  // An absent value is shown as "-".
  void setDist(const std::optional<std::string>& dist) override { record("dist " + dist.value_or("-")); }
  void setEnvironment(const std::optional<std::string>& environment) override {
    record("environment " + environment.value_or("-"));
  }
  void setFingerprint(const std::vector<std::string>& fingerprint) override {
    record("fingerprint " + std::to_string(fingerprint.size()));
  }
  void setLevel(DozidiEventLevel level) override { record("level " + nameForDozidiLevel(level)); }
  void addSerializedBreadcrumb(const Dictionary& crumb) override {
    // Only the serialized crumb's message is kept; a crumb without one records "crumb -".
    record("crumb " + crumb["message"].asString().value_or("-"));
  }
  void clearBreadcrumbs() override { record("clear crumbs"); }
  void clear() override { record("clear"); }
};

class ReporterScopeTests : public ::testing::Test {
 protected:
  // Resets the global hub, so a test that started the reporter leaves it disabled for the next
  // test.
  void TearDown() override { DozidiSDK::close(); }
};

TEST_F(ReporterScopeTests, SetExtrasMergesAndTellsEveryObserverTheWholeExtras) {
  auto scope = DozidiScope::create();
  auto first = std::make_shared<RecordingObserver>();
  auto second = std::make_shared<RecordingObserver>();
  scope->addObserver(first);
  scope->addObserver(second);

  scope->setExtras(Dictionary{{"a", 1}, {"b", "x"}});
  // Overrides "b" and adds "c" while "a" stays: the scope merges the new extras into the old ones
  // instead of replacing them.
  scope->setExtras(Dictionary{{"b", "y"}, {"c", true}});

  Dictionary expected{{"a", 1}, {"b", "y"}, {"c", true}};
  EXPECT_EQ(scope->extras(), expected);
  // Both observers get the same two calls, each holding the whole extras after its change and not
  // just the keys passed in.
  for (const auto* observer : {first.get(), second.get()}) {
    ASSERT_EQ(observer->calls.size(), 2u);
    EXPECT_EQ(observer->calls[0], (Dictionary{{"a", 1}, {"b", "x"}}));
    EXPECT_EQ(observer->calls[1], expected);
  }
}

TEST_F(ReporterScopeTests, NoDictionaryChangesNothingAndTellsNobody) {
  auto scope = DozidiScope::create();
  auto observer = std::make_shared<RecordingObserver>();
  scope->addObserver(observer);
  scope->setExtras(Dictionary{{"kept", 1}});
  // nullopt is not treated as an empty dictionary. The kept key stays, and no observer call is
  // made, so the count remains one.
  scope->setExtras(std::nullopt);
  EXPECT_EQ(scope->extras(), (Dictionary{{"kept", 1}}));
  EXPECT_EQ(observer->calls.size(), 1u);
}

TEST_F(ReporterScopeTests, ConfigureScopeRunsOnlyOnceTheReporterIsStarted) {
  int calls = 0;
  auto block = [&](DozidiScope& scope) {
    ++calls;
    scope.setExtras(Dictionary{{"enabledFilters", foundation::Array{"a"}}});
  };
  // Before a start the block is dropped, not queued. If it were queued and run at the start, calls
  // would reach 2 after the second configureScope below.
  DozidiSDK::configureScope(block);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(DozidiSDK::isEnabled());
  // The hub and its scope exist even while the SDK is disabled, so this read is valid and shows
  // the block had no effect.
  EXPECT_TRUE(DozidiSDK::currentHub()->scope()->extras().empty());

  // A loopback DSN is enough to enable the SDK.
  DozidiSDK::startWithOptions(Dictionary{{"dsn", "http://key@127.0.0.1/1"}});
  EXPECT_TRUE(DozidiSDK::isEnabled());
  DozidiSDK::configureScope(block);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(DozidiSDK::currentHub()->scope()->extras()["enabledFilters"],
            foundation::Value(foundation::Array{"a"}));

  DozidiSDK::close();
  // Once closed, the SDK ignores the block again, so calls stays at 1.
  EXPECT_FALSE(DozidiSDK::isEnabled());
  DozidiSDK::configureScope(block);
  EXPECT_EQ(calls, 1);
}

TEST_F(ReporterScopeTests, ConcurrentSettersKeepEveryKey) {
  auto scope = DozidiScope::create();
  auto observer = std::make_shared<RecordingObserver>();
  scope->addObserver(observer);
  std::vector<std::thread> threads;
  // 4 threads × 50 distinct keys "k<t>_<i>" make 200 keys. No key repeats, so a lost merge shows
  // as a size under 200.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        scope->setExtras(Dictionary{{"k" + std::to_string(t) + "_" + std::to_string(i), i}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(scope->extras().size(), 200u);
  // Exactly one observer call per setExtras: none are dropped or folded together.
  ASSERT_EQ(observer->calls.size(), 200u);
  // Changes are told in the order they were made: each call holds more keys than the one before,
  // and the last holds them all, so a mirror of the scope ends with its whole state.
  for (std::size_t i = 1; i < observer->calls.size(); ++i) {
    EXPECT_GT(observer->calls[i].size(), observer->calls[i - 1].size()) << "call " << i;
  }
  EXPECT_EQ(observer->calls.back().size(), 200u);
}

// A useSpan block (which starts and finishes transactions, so runs the users' samplers and
// callbacks) may wait for another thread that binds a span; the wait is bounded so that a scope
// holding its span lock fails the test instead of hanging.
TEST_F(ReporterScopeTests, UseSpanBlockMayWaitForAnotherThreadThatBindsASpan) {
  auto scope = DozidiScope::create();
  // Two separate transactions let the test tell which span is bound at each point.
  auto first = DozidiTracer::initWithTransactionContext(DozidiTransactionContext::initWithName("first", "op"), nullptr);
  auto second = DozidiTracer::initWithTransactionContext(DozidiTransactionContext::initWithName("second", "op"), nullptr);
  scope->setSpan(first);
  std::shared_ptr<DozidiSpan> seen;
  bool otherThreadFinished = false;
  std::thread other;
  // While the block runs, the scope must not hold a lock that setSpan needs, or the other thread
  // would block and the wait would time out.
  scope->useSpan([&](const std::shared_ptr<DozidiSpan>& bound) {
    seen = bound;
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    // The promise is held through a shared pointer, so the thread can signal it whatever the
    // block's lifetime.
    other = std::thread([&, finished] {
      scope->setSpan(second);
      finished->set_value();
    });
    // The block returns within five seconds either way; the thread is joined outside the block.
    otherThreadFinished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  other.join();
  EXPECT_TRUE(otherThreadFinished);
  // The block sees the span that was bound when useSpan was called, not the one set while it ran.
  EXPECT_EQ(seen, first);
  // Unbinding names the span it means: the first is no longer bound, so the second stays.
  EXPECT_FALSE(scope->unbindSpan(first.get()));
  EXPECT_EQ(scope->span(), second);
  // true means the named span was the bound one and has now been removed.
  EXPECT_TRUE(scope->unbindSpan(second.get()));
  EXPECT_EQ(scope->span(), nullptr);
}

TEST_F(ReporterScopeTests, AnObserverMayWaitForAnotherThreadThatUsesTheScope) {
  // An observer (as the crash recorder's mirror may) waits for a thread that reads and changes the
  // scope. The wait is bounded so that a scope holding its lock fails the test instead of hanging.
  struct WaitingObserver : DozidiScopeObserver {
    std::shared_ptr<DozidiScope> scope;
    std::thread other;
    bool otherThreadFinished = false;
    std::mutex mutex;
    std::vector<Dictionary> calls;
    void setExtras(const Dictionary& extras) override {
      std::unique_lock lock(mutex);
      calls.push_back(extras);
      // The nested change comes back into setExtras. Returning early there keeps it from starting
      // another thread and waiting on itself.
      if (calls.size() > 1) return;
      // The observer's own lock is released before the wait so the second call can record itself;
      // holding it would deadlock whatever the scope does.
      lock.unlock();
      auto finished = std::make_shared<std::promise<void>>();
      auto done = finished->get_future();
      other = std::thread([this, finished] {
        (void)scope->extras();
        // Both the read and the change must finish while the first notification is still running,
        // so neither may need a lock the notifying thread holds.
        scope->setExtras(Dictionary{{"fromOtherThread", 2}});
        finished->set_value();
      });
      otherThreadFinished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
  };
  auto scope = DozidiScope::create();
  auto observer = std::make_shared<WaitingObserver>();
  observer->scope = scope;
  scope->addObserver(observer);

  scope->setExtras(Dictionary{{"first", 1}});
  // The thread is created inside the observer, so it can only be joined after setExtras has
  // returned.
  observer->other.join();

  EXPECT_TRUE(observer->otherThreadFinished);
  // The other thread's change is told after the one being told, by the thread that was telling.
  ASSERT_EQ(observer->calls.size(), 2u);
  EXPECT_EQ(observer->calls[0], (Dictionary{{"first", 1}}));
  // The second notification carries the merged state with both keys.
  EXPECT_EQ(observer->calls[1], (Dictionary{{"first", 1}, {"fromOtherThread", 2}}));
}


// A fixed timestamp makes the serialized breadcrumb a fixed string in the expectations below.
std::shared_ptr<DozidiBreadcrumb> crumb(const std::string& message) {
  auto result = DozidiBreadcrumb::create();
  result->message = message;
  result->timestamp = foundation::Date::fromTimeIntervalSince1970(1'700'000'000);
  return result;
}

// A crumb without a message maps to the empty string, so the comparison still works.
std::vector<std::string> messages(const std::vector<std::shared_ptr<DozidiBreadcrumb>>& crumbs) {
  std::vector<std::string> result;
  for (const auto& c : crumbs) result.push_back(c->message.value_or(""));
  return result;
}

TEST_F(ReporterScopeTests, TheTrailKeepsTheNewestWithinItsCapacity) {
  // With capacity zero, crumbs are dropped before any observer hears of them.
  auto none = DozidiScope::create(0);
  auto silent = std::make_shared<RecordingObserver>();
  none->addObserver(silent);
  none->addBreadcrumb(crumb("A"));
  EXPECT_TRUE(none->breadcrumbs().empty());
  EXPECT_TRUE(silent->events.empty());

  auto scope = DozidiScope::create(2);
  auto observer = std::make_shared<RecordingObserver>();
  scope->addObserver(observer);
  for (const char* m : {"A", "B", "C"}) scope->addBreadcrumb(crumb(m));
  // With capacity 2, adding C evicts A: the oldest crumb goes first, and the order of the rest is
  // kept.
  EXPECT_EQ(messages(scope->breadcrumbs()), (std::vector<std::string>{"B", "C"}));
  // Observers hear every crumb added, including the one later evicted, so a mirror of the scope
  // may hold more crumbs than the scope does.
  EXPECT_EQ(observer->events, (std::vector<std::string>{"crumb A", "crumb B", "crumb C"}));
  scope->clearBreadcrumbs();
  EXPECT_TRUE(scope->breadcrumbs().empty());
  EXPECT_EQ(observer->events.back(), "clear crumbs");
}

TEST_F(ReporterScopeTests, MutatorsChangeTheScopeAndTellObserversTheWholeState) {
  auto scope = DozidiScope::create();
  auto observer = std::make_shared<RecordingObserver>();
  scope->addObserver(observer);
  EXPECT_JSON_EQ(scope->serialize(), "{}");

  scope->setTags(Dictionary{{"b", "2"}});
  scope->setTags(Dictionary{{"a", "1"}});
  // nullopt changes nothing and tells nobody, which is why only two tags events come before the
  // setTagValue one.
  scope->setTags(std::nullopt);
  // The value comes first and the key second, giving "c":"3"; setExtraValue and setContextValue
  // take the same order.
  scope->setTagValue("3", "c");
  scope->removeTagForKey("b");
  scope->setExtraValue(1, "x");
  scope->removeExtraForKey("x");
  scope->setContextValue(Dictionary{{"k", 1}}, "app");
  scope->setContextValue(Dictionary{{"k", 2}}, "os");
  // Key-level changes also report the whole section: removing "app" sends {"os":{"k":2}}.
  scope->removeContextForKey("app");
  scope->setUser(DozidiUser::initWithUserId("u"));
  scope->setDist("7");
  scope->setEnvironment("prod");
  scope->setFingerprint(std::vector<std::string>{"f"});
  scope->setLevel(DozidiEventLevel::Warning);
  scope->addBreadcrumb(crumb("A"));
  // The attachment makes no observer call and is left out of serialize, but copies carry it and
  // clear removes it.
  scope->addAttachment(DozidiAttachment::initWithData(foundation::Data(std::string("x")), "x"));

  EXPECT_EQ(observer->events, (std::vector<std::string>{
                                  R"(tags {"b":"2"})", R"(tags {"a":"1","b":"2"})", R"(tags {"a":"1","b":"2","c":"3"})",
                                  R"(tags {"a":"1","c":"3"})", "extras 1", "extras 0", R"(context {"app":{"k":1}})",
                                  R"(context {"app":{"k":1},"os":{"k":2}})", R"(context {"os":{"k":2}})", "user",
                                  "dist 7", "environment prod", "fingerprint 1", "level warning", "crumb A"}));
  // Empty sections are left out, so the extras emptied by removeExtraForKey do not appear.
  EXPECT_JSON_EQ(scope->serialize(), R"({"tags":{"a":"1","c":"3"},"context":{"os":{"k":2}},"user":{"id":"u"},
      "dist":"7","environment":"prod","fingerprint":["f"],"level":"warning",
      "breadcrumbs":[{"level":"info","timestamp":"2023-11-14T22:13:20.000Z","category":"default","message":"A"}]})");

  // The copy gets the state, the attachments and its own user object, but no observers; changing
  // the copy leaves the original alone.
  auto copy = DozidiScope::initWithScope(*scope);
  EXPECT_EQ(sortedJSON(copy->serialize()), sortedJSON(scope->serialize()));
  EXPECT_NE(copy->userObject(), scope->userObject());
  EXPECT_EQ(copy->attachments().size(), 1u);
  copy->setDist("8");
  EXPECT_EQ(scope->distString(), "7");
  // The 15 events are exactly those listed above: neither the copy nor its setDist added any.
  EXPECT_EQ(observer->events.size(), 15u) << "a copy has no observers";

  // clear empties everything, attachments included, leaves the breadcrumb capacity at the default,
  // and tells observers with a single "clear".
  scope->clear();
  EXPECT_JSON_EQ(scope->serialize(), "{}");
  EXPECT_TRUE(scope->attachments().empty());
  EXPECT_EQ(scope->maxBreadcrumbs(), DozidiScope::kDefaultMaxBreadcrumbs);
  EXPECT_EQ(observer->events.back(), "clear");
}

TEST_F(ReporterScopeTests, ApplyToEventFillsWhatTheEventLacks) {
  auto scope = DozidiScope::create();
  scope->setTags(Dictionary{{"t", "scope"}, {"s", "scope"}});
  scope->setExtras(Dictionary{{"e", "scope"}});
  scope->setFingerprint(std::vector<std::string>{"scope"});
  for (const char* m : {"1", "2", "3", "4", "5"}) scope->addBreadcrumb(crumb(m));
  scope->setUser(DozidiUser::initWithUserId("u"));
  scope->setDist("scope-dist");
  scope->setEnvironment("scope-env");
  scope->setContextValue(Dictionary{{"a", 1}, {"b", 1}}, "app");

  auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  // Event values win over scope values. Tags merge key by key and keep the event's "t"; the
  // environment is kept; "app" context merges one level deep, where the event's b=2 beats the
  // scope's b=1.
  event->tags = Dictionary{{"t", "event"}};
  event->environment = "event-env";
  event->context = Dictionary{{"app", Dictionary{{"b", 2}}}};
  // The second argument caps the breadcrumbs taken: the newest 3 of the scope's 5.
  scope->applyToEvent(event, 3);
  EXPECT_EQ(event->tags, (Dictionary{{"t", "event"}, {"s", "scope"}}));
  EXPECT_EQ(event->extra, (Dictionary{{"e", "scope"}}));
  EXPECT_EQ(event->fingerprint, std::vector<std::string>{"scope"});
  // The newest three of five, oldest first.
  EXPECT_EQ(messages(*event->breadcrumbs), (std::vector<std::string>{"3", "4", "5"}));
  // The event gets its own copy of the user, not the scope's object.
  EXPECT_NE(event->user, scope->userObject());
  EXPECT_EQ(event->user->userId(), "u");
  EXPECT_EQ(event->dist, "scope-dist");
  EXPECT_EQ(event->environment, "event-env");
  EXPECT_EQ(event->level, DozidiEventLevel::Error);
  EXPECT_JSON_EQ(*event->context, R"({"app":{"a":1,"b":2}})");
  // No span is bound yet, so no transaction name is set.
  EXPECT_FALSE(event->transaction);

  auto empty = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
  // An event that already has a breadcrumbs list, even an empty one, keeps it; the same goes for
  // its own fingerprint.
  empty->breadcrumbs.emplace();
  empty->fingerprint = std::vector<std::string>{"own"};
  scope->setLevel(DozidiEventLevel::Warning);
  auto tracer = DozidiTracer::initWithTransactionContext(DozidiTransactionContext::initWithName("Tracer", "op"), nullptr);
  scope->setSpan(tracer);
  scope->applyToEvent(empty, 3);
  EXPECT_TRUE(empty->breadcrumbs->empty());
  EXPECT_EQ(empty->fingerprint, std::vector<std::string>{"own"});
  // The event was created at Error but ends at Warning: once the scope's level is set, it
  // overrides the event's level.
  EXPECT_EQ(empty->level, DozidiEventLevel::Warning);
  // With a span bound, the transaction name comes from the tracer, and its serialized context is
  // added as "trace".
  EXPECT_EQ(empty->transaction, "Tracer");
  EXPECT_EQ((*empty->context)["trace"], foundation::Value(tracer->context()->serialize()));

  auto transaction = DozidiEvent::initWithLevel(DozidiEventLevel::Info);
  transaction->type = "transaction";
  transaction->transaction = "Own";
  // A transaction event keeps its own name but still gets the trace context.
  scope->applyToEvent(transaction, 100);
  EXPECT_EQ(transaction->transaction, "Own");
  EXPECT_TRUE((*transaction->context)["trace"].dictionary());

  auto session = DozidiSession::initWithReleaseName("app@1");
  // A session takes the environment and a copy of the user from the scope.
  scope->applyToSession(*session);
  EXPECT_EQ(session->environment(), "scope-env");
  EXPECT_EQ(session->user()->userId(), "u");
  EXPECT_NE(session->user(), scope->userObject());
}

TEST_F(ReporterScopeTests, ConcurrentChangesSerialisationAndApplicationStayConsistent) {
  // A capacity of 20 caps the trail under load; the reader asks for at most 10 crumbs per event.
  auto scope = DozidiScope::create(20);
  auto observer = std::make_shared<RecordingObserver>();
  scope->addObserver(observer);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // i % 7 gives each thread 7 keys, so keys repeat and sets overwrite one another. A clear
        // every 50 iterations and a removal every 10 interleave with the reader.
        const std::string key = std::to_string(t) + "-" + std::to_string(i % 7);
        scope->setTagValue(key, key);
        scope->setExtraValue(i, key);
        scope->setContextValue(Dictionary{{"i", i}}, key);
        scope->addBreadcrumb(crumb(key));
        scope->setUser(DozidiUser::initWithUserId(key));
        scope->setDist(key);
        scope->setFingerprint(std::vector<std::string>{key});
        scope->setLevel(i % 2 ? DozidiEventLevel::Info : DozidiEventLevel::Warning);
        if (i % 50 == 0) scope->clear();
        if (i % 10 == 0) scope->removeTagForKey(key);
      }
    });
  }
  std::thread reader([&] {
    // The reader keeps going until every writer has joined; each pass must stay within the caps,
    // whatever half-changed state it catches.
    while (!stop) {
      auto event = DozidiEvent::initWithLevel(DozidiEventLevel::Error);
      scope->applyToEvent(event, 10);
      EXPECT_LE(event->breadcrumbs->size(), 10u);
      (void)event->serialize();
      (void)scope->serialize();
      (void)DozidiScope::initWithScope(*scope);
    }
  });
  for (auto& writer : writers) writer.join();
  stop = true;
  reader.join();
  // The capacity still holds after concurrent adds and clears.
  EXPECT_LE(scope->breadcrumbs().size(), 20u);
}

}  // namespace
