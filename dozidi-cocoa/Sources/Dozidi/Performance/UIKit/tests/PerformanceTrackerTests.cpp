// The shared span registry: nesting through the active stack, the scope-binding rules of the
// transactions it starts, activation with unknown ids, finishing once, and activations of two
// threads that end in the other order.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "UIKitTrackingFixture.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/UIKit/tests/PerformanceTrackerTesting.h"
#include "dozidi-cocoa/Sources/Dozidi/Scope/DozidiScope.h"

namespace {

using namespace performance_test;

// Each test gets a fresh tracker from makePerformanceTrackerForTesting, while hub, sentTransaction
// and span come from UIKitTrackingFixture.
class PerformanceTrackerTests : public UIKitTrackingFixture {
 protected:
  std::shared_ptr<DozidiPerformanceTracker> tracker = makePerformanceTrackerForTesting();
};

// Each measured span nests under the one active when it starts: inner under middle, and middle
// under outer's transaction. "direct" starts on the scope's span, which is outer's transaction, so
// its parent is the root as well.
TEST_F(PerformanceTrackerTests, NestedMeasuringBuildsAChainAndEmptiesTheStack) {
  tracker->measureSpanWithDescription("outer", "ui.load", [&] {
    tracker->measureSpanWithDescription("middle", "ui.load", [&] {
      tracker->measureSpanWithDescription("inner", "ui.load", [] {});
    });
    // Started directly on the transaction, it still nests under the active span.
    hub->scope()->span()->startChildWithOperation("direct", "direct")->finish();
  });
  // Once the outermost measurement returns, every span it pushed has been popped.
  EXPECT_FALSE(tracker->activeSpanId());

  auto sent = sentTransaction("outer");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent["contexts"]["trace"]["status"].asString(), "ok");
  // The transaction's own span id, which every direct child names as its parent_span_id.
  const auto rootId = sent["contexts"]["trace"]["span_id"].asString();
  auto middle = span(sent, "middle"), inner = span(sent, "inner"), direct = span(sent, "direct");
  EXPECT_EQ(middle["parent_span_id"].asString(), rootId);
  EXPECT_EQ(inner["parent_span_id"].asString(), middle["span_id"].asString());
  EXPECT_EQ(direct["parent_span_id"].asString(), rootId);
}

// A scope that is empty, or that holds a ui.action or ui.action.click transaction, gives way to
// the new ui.load transaction, and the transaction it held is finished. An http.server transaction
// keeps the scope and keeps running.
TEST_F(PerformanceTrackerTests, ANewTransactionTakesTheScopeOnlyFromAUserInteraction) {
  struct Case {
    const char* name;
    const char* boundOperation;  // null: nothing bound
    bool expectBound;
    bool expectBoundCancelled;
  };
  const Case cases[] = {
      {"empty scope", nullptr, true, false},
      {"tap transaction", "ui.action.click", true, true},
      {"switch transaction", "ui.action", true, true},
      {"other transaction", "http.server", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<DozidiTracer> bound;
    // The case's transaction is started so that it already holds the scope when the tracker starts
    // its own.
    if (c.boundOperation) bound = hub->startTransactionWithName("bound", c.boundOperation, true);
    const auto spanId = tracker->startSpanWithName("Screen", DozidiTransactionNameSource::Component, "ui.load");
    auto started = tracker->getSpan(spanId);
    ASSERT_TRUE(started);
    // Shows whether the tracker's transaction took the scope.
    EXPECT_EQ(hub->scope()->span() == started, c.expectBound);
    if (bound) {
      EXPECT_EQ(bound->isFinished(), c.expectBoundCancelled);
    }
    tracker->finishSpan(spanId);
    // Only a transaction that kept running, as in the http.server case, is finished here. The
    // scope is then cleared so the next case starts from an empty scope.
    if (bound && !bound->isFinished()) bound->finish();
    hub->scope()->setSpan(nullptr);
  }
  // Two transactions named "bound" must arrive as cancelled: the tap case and the switch case. The
  // empty case sends no "bound" transaction, and the http.server one was finished normally.
  auto cancelled = sentTransactions();
  int cancelledTaps = 0;
  for (auto& sent : cancelled) {
    if (sent["transaction"].asString() == "bound" && sent["contexts"]["trace"]["status"].asString() == "cancelled") {
      ++cancelledTaps;
    }
  }
  EXPECT_EQ(cancelledTaps, 2);
}

// Unknown ids leave the stack alone. Activating one still runs its block, pushing one is refused,
// and popping an empty stack does nothing. A span finishes once, with the status of its first
// finish.
TEST_F(PerformanceTrackerTests, UnknownIdsAndSecondFinishesChangeNothing) {
  const auto spanId = tracker->startSpanWithName("Screen", "ui.load");
  ASSERT_TRUE(tracker->pushActiveSpan(spanId));
  bool ran = false;
  tracker->activateSpan(DozidiSpanId(), [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(tracker->activeSpanId(), spanId) << "the stack is as it was";
  EXPECT_FALSE(tracker->pushActiveSpan(DozidiSpanId()));
  tracker->popActiveSpan();
  // The first pop removed spanId, so this pop finds nothing.
  tracker->popActiveSpan();  // an empty stack stays empty
  EXPECT_FALSE(tracker->activeSpanId());

  // After this finish the span is no longer registered, so the Cancelled finish below finds
  // nothing. Exactly one transaction is sent, with status ok.
  tracker->finishSpan(spanId, DozidiSpanStatus::Ok);
  EXPECT_FALSE(tracker->isSpanAlive(spanId));
  tracker->finishSpan(spanId, DozidiSpanStatus::Cancelled);
  auto sent = sentTransactions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["contexts"]["trace"]["status"].asString(), "ok");
}

// Main's activation of mainSpan ends while the worker's activation of workerSpan is still open.
// Ending main's activation removes only mainSpan and leaves workerSpan active.
TEST_F(PerformanceTrackerTests, AnActivationEndingFirstLeavesTheOtherThreadsSpanActive) {
  const auto mainSpan = tracker->startSpanWithName("main", "ui.load");
  const auto workerSpan = tracker->startSpanWithName("worker", "task");
  // workerActive makes sure workerSpan is pushed before main's activation ends. mainDone keeps the
  // worker inside its activation until main has checked the stack.
  std::promise<void> workerActive, mainDone;
  std::thread worker;
  tracker->activateSpan(mainSpan, [&] {
    worker = std::thread([&] {
      tracker->activateSpan(workerSpan, [&] {
        workerActive.set_value();
        mainDone.get_future().wait();
        EXPECT_EQ(tracker->activeSpanId(), workerSpan) << "the other thread's end took this span off";
      });
    });
    workerActive.get_future().wait();
  });
  // The main thread sees the worker's span as active, so the active stack is shared across
  // threads, not kept per thread.
  EXPECT_EQ(tracker->activeSpanId(), workerSpan);
  mainDone.set_value();
  worker.join();
  // After join, the worker's activation has ended too and the stack is empty.
  EXPECT_FALSE(tracker->activeSpanId());
  // Both spans are finished only after every activation has ended.
  tracker->finishSpan(workerSpan);
  tracker->finishSpan(mainSpan);
}

}  // namespace
