/*
 * Tests for the banner manager's queue, run against a manual clock so that every show, hide and
 * pause can be checked to the tenth of a millisecond. The fixture owns the clock, a test app and
 * one manager. `logged` adds a listener that records each event's name and clock time. `runUntil`
 * moves time forward in small steps, and `settle` runs queued work between steps. `expectTimeline`
 * then compares the recorded log with the expected names and times. The tests cover queue order,
 * duplicates, delays and minimum times, hide requests, gestures, dimming, separate windows,
 * releasing the manager, and a message bound to app state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "MessageBanners/BannerMessageModifier.h"
#include "MessageBanners/MessageBanners.h"
#include "MessageBanners/MessageView.h"
#include "MessageBanners/PhysicsAnimation.h"
#include "MessageBanners/TopBottomAnimation.h"
#include "MessageBanners/WindowViewController.h"
#include "MessageBanners/tests/BannerTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/tests/GestureRecognizerTesting.h"
#include "testing/ScopedManualClock.h"

namespace MessageBanners {
namespace {

using testing_support::CardMessage;
using State = uikit::UIGestureRecognizerState;
using Timeline = std::vector<std::pair<std::string, double>>;

// Maps each event kind to the lowercase word used in the timelines; the final return only covers a
// value outside the four enumerators.
const char* kindName(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::WillShow: return "willShow";
    case Event::Kind::DidShow: return "didShow";
    case Event::Kind::WillHide: return "willHide";
    case Event::Kind::DidHide: return "didHide";
  }
  return "";
}

class MessageQueueTests : public ::testing::Test {
 protected:
  // Runs work left on the main queue by an earlier test, so that it cannot log into or move this
  // test's messages.
  void SetUp() override { dispatch::drainMainQueue(); }
  void TearDown() override {
    // The manager is released before settling, so whatever its release posts (taking away a shown
    // message) runs while the fixture's app and clock still exist.
    manager_.reset();
    settle();
  }

  double now() const { return dispatch::Clock::current().uptime(); }
  /// A configuration whose events are logged as "<name> <event>" with the time.
  Config logged(const std::string& name, Config config = Config()) {
    // The name is captured by copy, so the caller's string may go away. Times are absolute clock
    // uptime, which is why tests that start later shift their expected times by their start.
    config.eventListeners.push_back([this, name](const Event& e) { log_.push_back({name + " " + kindName(e.kind), now()}); });
    return config;
  }
  /// Runs the main queue and the manager's queue until neither has work that is due.
  void settle() {
    // `count("")` is called only to let the manager's queue catch up; its result is thrown away.
    // Settling needs a drain that finds nothing, then another manager round trip, then a second
    // empty drain, because manager work can post new main-queue work. The 50-round cap keeps work
    // that reposts itself from hanging the test.
    for (int i = 0; i < 50; ++i) {
      if (manager_) (void)manager_->count("");
      if (dispatch::drainMainQueue() == 0) {
        if (manager_) (void)manager_->count("");
        if (dispatch::drainMainQueue() == 0) return;
      }
    }
  }
  /// Moves the clock to `end` in 10-ms steps. Each step lands a hair later than the last (1e-8 s
  /// per step), so a deadline computed from the time of an earlier step is never missed by
  /// rounding; times are compared to 1e-4 s.
  void runUntil(double end) {
    settle();
    // The 1e-6 tolerance stops an end value that lies on the grid, but is computed with rounding,
    // from costing one extra 10 ms step.
    while (now() < end - 1e-6) {
      ++step_;
      // `step_` is never reset, so targets lie on one absolute 10 ms grid plus the per-step
      // surplus. For example, runUntil(0.5) from zero stops after step 50, at 0.5 + 5e-7. The
      // clock is advanced by the difference from `now()`, not by a fixed 0.01.
      clock_->advance(step_ * 0.01 + step_ * 1e-8 - now());
      settle();
    }
  }
  void expectTimeline(const Timeline& expected) {
    // The size check is an ASSERT so the loop below never indexes past the log; `describe()`
    // prints the whole log when the check fails.
    ASSERT_EQ(log_.size(), expected.size()) << describe();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(log_[i].first, expected[i].first) << describe();
      EXPECT_NEAR(log_[i].second, expected[i].second, 1e-4) << log_[i].first;
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, t] : log_) out.push_back(name);
    return out;
  }
  std::string describe() const {
    std::string out;
    for (const auto& [name, t] : log_) out += name + " @" + std::to_string(t) + "\n";
    return out;
  }
  /// Message windows still on screen.
  int messageWindows() const {
    int n = 0;
    for (const auto& w : uikit::UIApplication::shared().windows()) {
      // Only windows whose root controller is a WindowViewController are counted, so the test
      // app's own window never adds to the result.
      if (std::dynamic_pointer_cast<WindowViewController>(w->rootViewController())) ++n;
    }
    return n;
  }

  ::testing_support::ScopedManualClock clock_;
  testing_support::TestApp app_;
  // Created during fixture construction after `clock_` and `app_`, so the manager starts with the
  // manual clock and the test app already in place.
  std::shared_ptr<MessageBanners> manager_ = MessageBanners::create();
  std::vector<std::pair<std::string, double>> log_;
  int step_ = 0;
};

// The library's own layouts, shown through the queue with the default configuration and no size
// given by the app: each takes a height that fits its text, moves in from above, and keeps the
// queue's timeline.
TEST_F(MessageQueueTests, LibraryLayoutsSizeThemselvesAnimateInAndKeepTheTimeline) {
  using Layout = MessageView::Layout;
  // Long enough that every layout's body wraps, which exercises the height the view computes for
  // itself.
  const std::string body = "A body long enough to need a second line in every layout that shows one, and a third";
  for (auto layout : {Layout::CardView, Layout::TabView, Layout::StatusLine, Layout::CenteredView, Layout::MessageView}) {
    SCOPED_TRACE(MessageView::rawValue(layout));
    // The clock is not reset between layouts, so each round measures from its own `start`, and the
    // expected times are shifted by it at the end.
    log_.clear();
    auto make = [&](const std::string& title) {
      auto view = MessageView::viewFromNib(layout);
      // Layouts without a title tell messages apart by their body.
      view->configureContent(title, title + ": " + body);
      return view;
    };
    auto a = make("A title"), b = make("B title");
    Config shortB = logged("B");
    shortB.duration = Duration::seconds(1);
    const double start = now();
    manager_->show(logged("A"), a);
    manager_->show(shortB, b);
    // Reads the animated (presentation) transform at the current time; a negative vertical
    // translation means the message is still above its resting place.
    auto offset = [&] { return std::get<uikit::CATransform3D>(a->layer()->presentationValue("transform", now())).affine().ty; };

    runUntil(start + 0.1);
    EXPECT_GT(a->frame().height(), 0);
    // At 0.1 s into the 0.4 s show animation, the message must still be more than a quarter of its
    // height above its place.
    EXPECT_LT(offset(), -a->frame().height() / 4) << "not coming in from above";
    runUntil(start + 1.0);
    EXPECT_NEAR(offset(), 0, 1);
    const double height = a->bounds().height();
    EXPECT_GT(height, 0);
    for (const auto& label : {a->titleLabel(), a->bodyLabel()}) {
      if (!label || label->isHidden() || label->text().empty()) continue;
      // Every line the text needs at the label's width is inside the label, and the label inside
      // the message.
      EXPECT_LE(label->sizeThatFits({label->bounds().width(), 0}).height, label->bounds().height() + 0.5) << label->text();
      const auto bottom = label->convertPointToView({0, label->bounds().height()}, a.get());
      EXPECT_LE(bottom.y, height + 0.5) << label->text();
    }

    runUntil(start + 6);
    // Traced: A shows from 0 to 0.4 and stays the default 2 s until 2.4, then hides by 2.6. After
    // a 0.5 s pause, B shows at 3.1 and finishes showing at 3.5. B's 1 s duration ends at 4.5, and
    // its hide is done by 4.7.
    Timeline expected{{"A willShow", 0.0}, {"A didShow", 0.4}, {"A willHide", 2.4}, {"A didHide", 2.6},
                      {"B willShow", 3.1}, {"B didShow", 3.5}, {"B willHide", 4.5}, {"B didHide", 4.7}};
    for (auto& [name, t] : expected) t += start;
    expectTimeline(expected);
  }
}

TEST_F(MessageQueueTests, DefaultQueueShowsOneAfterAnotherOnTheExactTimeline) {
  Config b = logged("B");
  b.duration = Duration::seconds(1);
  manager_->show(logged("A"), CardMessage::create("a"));
  manager_->show(b, CardMessage::create("b"));
  runUntil(6);
  expectTimeline({{"A willShow", 0.0}, {"A didShow", 0.4}, {"A willHide", 2.4}, {"A didHide", 2.6},
                  {"B willShow", 3.1}, {"B didShow", 3.5}, {"B willHide", 4.5}, {"B didHide", 4.7}});
  // Once the queue is empty, no message window is left and nothing is current.
  EXPECT_EQ(messageWindows(), 0);
  EXPECT_FALSE(manager_->current());
}

TEST_F(MessageQueueTests, DuplicatesAreDroppedAndCounted) {
  Config forever = logged("X");
  forever.duration = Duration::forever();
  // `forever` never hides by itself, so only the counted hides below can take it away.
  manager_->show(forever, CardMessage::create("x"));
  runUntil(0.5);
  // The same identity handed in while it shows is not queued; it only raises the count to 2.
  manager_->show(forever, CardMessage::create("x"));
  EXPECT_EQ(manager_->count("x"), 2);
  EXPECT_FALSE(manager_->queued("x"));
  manager_->hideCounted("x");
  EXPECT_EQ(manager_->count("x"), 1);
  // At count 1 the message stays; the last counted hide, at 1.5, starts the hide that ends by 1.7.
  runUntil(1.5);
  EXPECT_TRUE(manager_->current("x"));
  manager_->hideCounted("x");
  EXPECT_EQ(manager_->count("x"), 0);
  runUntil(2.5);
  EXPECT_EQ(names(), (std::vector<std::string>{"X willShow", "X didShow", "X willHide", "X didHide"}));

  // Without duplicate checks the same identity queues any number of times and is not counted.
  forever.ignoreDuplicates = false;
  // With duplicate checks off, one "y" becomes current and the other two wait in the queue.
  for (int i = 0; i < 3; ++i) manager_->show(forever, CardMessage::create("y"));
  EXPECT_EQ(manager_->count("y"), 0);
  runUntil(3.5);
  EXPECT_TRUE(manager_->current<CardMessage>("y"));
  EXPECT_TRUE(manager_->queued<CardMessage>("y"));
  manager_->setCount(5, "y");  // no entry: nothing happens
  EXPECT_EQ(manager_->count("y"), 0);
}

TEST_F(MessageQueueTests, SameIdentityHandedInWhileTheCurrentHidesIsQueued) {
  manager_->show(logged("A"), CardMessage::create("a"));
  runUntil(2.5);  // hiding from 2.4 to 2.6
  // A hand-in arriving while "a" is hiding is queued, not merged. It shows after the hide ends at
  // 2.6 plus the 0.5 s pause, which is 3.1.
  manager_->show(logged("A2"), CardMessage::create("a"));
  EXPECT_TRUE(manager_->queued("a"));
  runUntil(3.2);
  EXPECT_EQ(log_.back().first, "A2 willShow");
  EXPECT_NEAR(log_.back().second, 3.1, 1e-4);
}

TEST_F(MessageQueueTests, IndefiniteMessagesWaitTheirDelayAndStayTheirMinimum) {
  Config indefinite = logged("I");
  // `indefinite(1, 2)` waits 1 s before showing; by the timeline below, it then stays at least 2 s
  // from its willShow.
  indefinite.duration = Duration::indefinite(1, 2);
  manager_->show(indefinite, CardMessage::create("i"));
  EXPECT_FALSE(manager_->queued("i"));  // still waiting for its delay
  runUntil(0.9);
  EXPECT_TRUE(log_.empty());
  runUntil(1.5);
  manager_->hide(true);
  runUntil(5);
  // Shown at 1.0, asked to hide at 1.5: the hide waits for the 2-second minimum.
  expectTimeline({{"I willShow", 1.0}, {"I didShow", 1.4}, {"I willHide", 3.0}, {"I didHide", 3.2}});

  // Hidden by identity during its delay: never shown.
  log_.clear();
  // Handed in at about 5.0, "j" would show at about 6.0; the hide at 5.5 falls inside its delay.
  manager_->show(indefinite, CardMessage::create("j"));
  runUntil(5.5);
  manager_->hide(std::string("j"));
  runUntil(8);
  EXPECT_TRUE(log_.empty());
}

TEST_F(MessageQueueTests, RepeatedHideRequestsHideOnce) {
  Config indefinite = logged("I");
  // Zero delay and a 2 s minimum. Hides asked for at 0.5 must wait until 2.0, and all three
  // requests must merge into one hide.
  indefinite.duration = Duration::indefinite(0, 2);
  manager_->show(indefinite, CardMessage::create("i"));
  runUntil(0.5);
  manager_->hide(true);
  manager_->hide(std::string("i"));
  manager_->hide(true);
  runUntil(4);
  EXPECT_EQ(names(), (std::vector<std::string>{"I willShow", "I didShow", "I willHide", "I didHide"}));
}

TEST_F(MessageQueueTests, HideAllClearsTheQueueAndNothingFollows) {
  manager_->show(logged("A"), CardMessage::create("a"));
  manager_->show(logged("B"), CardMessage::create("b"));
  Config delayed = logged("C");
  delayed.duration = Duration::indefinite(1, 0);
  // C's 1 s delay runs past the hide-all at 0.5, so it is dropped before it ever shows.
  manager_->show(delayed, CardMessage::create("c"));
  runUntil(0.5);
  manager_->hideAll();
  runUntil(5);
  // A hides at once when asked at 0.5, and neither the queued B nor the waiting C follows.
  expectTimeline({{"A willShow", 0.0}, {"A didShow", 0.4}, {"A willHide", 0.5}, {"A didHide", 0.7}});
  EXPECT_EQ(manager_->count("a"), 0);
}

TEST_F(MessageQueueTests, FailedShowDropsTheMessageAndItsCountAndTheQueueMovesOn) {
  uikit::UIApplication::shared().reset();  // no key window
  manager_->show(logged("A"), CardMessage::create("a"));
  manager_->show(logged("B"), CardMessage::create("b"));
  // The count for "a" exists from hand-in onward, before any show is tried.
  EXPECT_EQ(manager_->count("a"), 1);
  runUntil(0.1);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(manager_->count("a"), 0);
  // The next hand-in moves B up, which fails the same way; a message in a window of its own
  // needs no key window and shows once the pause after A has passed.
  Config own = logged("W");
  own.presentationContext = PresentationContext::window(UIWindowLevelNormal);
  manager_->show(own, CardMessage::create("w"));
  runUntil(1.2);
  EXPECT_EQ(manager_->count("b"), 0);
  ASSERT_EQ(names(), (std::vector<std::string>{"W willShow", "W didShow"}));
  // W shows at 0.5, which is A's failed show at 0 plus the 0.5 s pause.
  EXPECT_NEAR(log_[0].second, 0.5, 1e-4);
}

TEST_F(MessageQueueTests, PanHoldsTheAutoHideAndReleaseStartsTheFullDurationAgain) {
  manager_->show(logged("A"), CardMessage::create("a"));
  runUntil(1.0);
  auto message = manager_->current<CardMessage>();
  ASSERT_TRUE(message);
  // The card's first gesture recognizer is taken to be its pan; the test stops if it is not a pan.
  auto pan = std::dynamic_pointer_cast<uikit::UIPanGestureRecognizer>(message->backgroundView()->gestureRecognizers().at(0));
  ASSERT_TRUE(pan);
  uikit::drivePanForTesting(*pan, State::Began, {0, 0}, {0, 0}, {195, 50});
  uikit::drivePanForTesting(*pan, State::Changed, {0, -10}, {0, -20}, {195, 40});
  runUntil(1.2);
  // The pan lasts from 1.0 to 1.2. During it, the 2 s auto-hide that would have fired at 2.4 is
  // held back.
  uikit::drivePanForTesting(*pan, State::Ended, {0, -10}, {0, -20}, {195, 40});
  runUntil(5);
  // Spring-back ends at 1.6; the full two seconds run from there.
  expectTimeline({{"A willShow", 0.0}, {"A didShow", 0.4}, {"A willHide", 3.6}, {"A didHide", 3.8}});
}

TEST_F(MessageQueueTests, SwipeOrThrowHidesAnIndefiniteMessageAtOnce) {
  struct Case {
    const char* name;
    PresentationStyle style;
  };
  for (const auto& c : {Case{"swipe up", PresentationStyle::top()}, Case{"throw", PresentationStyle::center()}}) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Config config = logged("I");
    config.presentationStyle = c.style;
    // A 30 s minimum means only the gesture can explain a hide within the 1.5 s window.
    config.duration = Duration::indefinite(0, 30);
    manager_->show(config, CardMessage::create(c.name));
    runUntil(now() + 1);
    auto message = manager_->current<CardMessage>();
    ASSERT_TRUE(message);
    auto pan = std::dynamic_pointer_cast<uikit::UIPanGestureRecognizer>(message->backgroundView()->gestureRecognizers().at(0));
    const double start = now();
    uikit::drivePanForTesting(*pan, State::Began, {0, 0}, {0, 0}, {195, 422});
    uikit::drivePanForTesting(*pan, State::Changed, {0, -60}, {0, -3000}, {195, 362});
    // A fast upward end of the pan must start the hide less than 1 s after the pan began.
    uikit::drivePanForTesting(*pan, State::Ended, {0, -60}, {0, -3000}, {195, 362});
    runUntil(start + 1.5);
    ASSERT_EQ(names(), (std::vector<std::string>{"I willShow", "I didShow", "I willHide", "I didHide"}));
    EXPECT_LT(log_[2].second - start, 1.0);
    // Lets the hide and the following pause finish, so the next case starts with an empty queue.
    runUntil(now() + 1);
  }
}

TEST_F(MessageQueueTests, DimmedBackgroundsTakeOrPassTaps) {
  // Lies under the test point (195, 700), below the card, so it shows whether dimming passes taps
  // through.
  auto appButton = uikit::UIView::create({0, 600, 390, 200});
  app_.root->view()->addSubview(appButton);
  struct Case {
    const char* name;
    DimMode dim;
    bool appGetsTap;
    bool tapHides;
  };
  const Case cases[] = {
      {"no dim", DimMode::none(), true, false},
      {"gray, interactive", DimMode::gray(true), false, true},
      {"gray, not interactive", DimMode::gray(false), false, false},
      {"blur, interactive", DimMode::blur(UIBlurEffectStyle::Dark, 1, true), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    Config config = logged("D");
    config.dimMode = c.dim;
    config.duration = Duration::forever();
    config.presentationContext = PresentationContext::window(UIWindowLevelNormal);
    manager_->show(config, CardMessage::create(c.name));
    runUntil(now() + 1);
    auto hit = uikit::UIApplication::shared().hitTest({195, 700});
    // Without dimming the tap reaches the app's view. With any dim mode, the hit lands on the
    // dimming view, which is cast to PassthroughView below.
    EXPECT_EQ(hit == appButton, c.appGetsTap);
    auto message = manager_->current<CardMessage>();
    ASSERT_TRUE(message);
    // The card itself always takes its own taps.
    EXPECT_TRUE(uikit::UIApplication::shared().hitTest({195, 50})->isDescendantOfView(message.get()));
    if (!c.appGetsTap) {
      auto control = std::dynamic_pointer_cast<PassthroughView>(hit);
      ASSERT_TRUE(control);
      control->tapped();
    }
    runUntil(now() + 1);
    // Only interactive dim modes hide the message when their background is tapped; the forever
    // duration rules out any other cause.
    EXPECT_EQ(manager_->current() == nullptr, c.tapHides);
    manager_->hideAll();
    runUntil(now() + 1);
    EXPECT_EQ(messageWindows(), 0);
  }
}

TEST_F(MessageQueueTests, AppBannerInItsOwnWindowLeavesTheAppKeyAndGoesAway) {
  Config config = logged("A");
  config.presentationContext = PresentationContext::window(UIWindowLevelNormal);
  manager_->show(config, CardMessage::create("a"));
  runUntil(1);
  EXPECT_EQ(messageWindows(), 1);
  EXPECT_TRUE(app_.window->isKeyWindow());
  // Beside the card (its 20-point side inset) the touch reaches the app.
  EXPECT_EQ(uikit::UIApplication::shared().hitTest({10, 50}), app_.root->view());
  // The message's window takes no touches outside the card, so the app's root view answers both
  // beside and below it.
  EXPECT_EQ(uikit::UIApplication::shared().hitTest({195, 400}), app_.root->view());
  auto message = manager_->current<CardMessage>();
  EXPECT_EQ(uikit::UIApplication::shared().hitTest({195, 50}), message->backgroundView());
  // By 3 s the default timeline (hidden by 2.6) has run, so the message's window must be gone
  // again.
  runUntil(3);
  EXPECT_EQ(messageWindows(), 0);
  EXPECT_TRUE(app_.window->isKeyWindow());
  EXPECT_EQ(uikit::UIApplication::shared().windows().size(), 1u);
}

TEST_F(MessageQueueTests, ReleasedManagerTakesItsMessageAwayAndMakesNoMoreViews) {
  Config forever = logged("A");
  forever.duration = Duration::forever();
  manager_->show(forever, CardMessage::create("a"));
  runUntil(1);
  bool provided = false;
  // A view-provider show, queued behind the forever message; its provider must never run once the
  // manager is gone.
  manager_->show([&] {
    provided = true;
    return std::static_pointer_cast<uikit::UIView>(CardMessage::create("b"));
  });
  // Releasing the manager hides A, which logs its willHide and didHide within the next second.
  manager_.reset();
  runUntil(2);
  EXPECT_FALSE(provided);
  EXPECT_EQ(names(), (std::vector<std::string>{"A willShow", "A didShow", "A willHide", "A didHide"}));
  EXPECT_EQ(messageWindows(), 0);
}

/// A declarative message: a text whose content is an 80-point view.
struct Note {
  struct Content {
    std::shared_ptr<uikit::UIView> makeView() const {
      auto view = uikit::UIView::create();
      // A fixed 80-point height, so the banner's size does not depend on any text.
      view->heightAnchor().constraintEqualToConstant(80)->setActive(true);
      return view;
    }
  };
  std::string text;
  // The defaulted comparison lets the test compare the bound state's value directly with a Note.
  bool operator==(const Note&) const = default;
  std::string id() const { return text; }
  Content content() const { return {}; }
};

struct Screen {
  // A plain view that `bannerMessage` wraps; it does nothing itself.
  std::shared_ptr<uikit::UIView> makeView() const { return uikit::UIView::create(); }
};

TEST_F(MessageQueueTests, BoundMessageShowsItsBannerAndIsClearedWhenThatBannerHides) {
  Config config = logged("N");
  auto state = uikit::State<std::optional<Note>>::create(std::nullopt);
  auto screen = bannerMessage(Screen{}, state->binding(), std::nullopt, manager_);
  // The default configuration carries the logging listener. It is set after binding, yet the bound
  // messages still log through it.
  manager_->setDefaultConfig(config);
  auto view = screen.makeView();

  state->set(Note{"a"});
  runUntil(1);
  EXPECT_TRUE(manager_->current("a"));
  // B is queued behind A; A's hide leaves the binding on B, B's hide clears it.
  state->set(Note{"b"});
  runUntil(3.2);
  EXPECT_EQ(state->value(), Note{"b"});
  EXPECT_TRUE(manager_->current("b"));
  // B shows from 3.1 to 3.5, waits its default 2 s until 5.5 and is hidden by 5.7, so the binding
  // is cleared by 6.
  runUntil(6);
  EXPECT_EQ(state->value(), std::nullopt);
  EXPECT_EQ(names(), (std::vector<std::string>{"N willShow", "N didShow", "N willHide", "N didHide", "N willShow",
                                               "N didShow", "N willHide", "N didHide"}));
  // The manager's own configuration did not gain the listener.
  EXPECT_EQ(manager_->defaultConfig().eventListeners.size(), 1u);

  // Clearing the binding does not hide what shows.
  state->set(Note{"c"});
  runUntil(7);
  // A notice that arrives at 7 has shown by 7.4; clearing the binding afterwards must leave it on
  // screen.
  state->set(std::nullopt);
  runUntil(7.5);
  EXPECT_TRUE(manager_->current("c"));
}

}  // namespace
}  // namespace MessageBanners
