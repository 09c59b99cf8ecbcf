/*
 * Runs a one-at-a-time message queue: public calls hop synchronously onto a private serial queue,
 * where `enqueue` puts each presenter in `queue_` or, for indefinite durations, parks it in
 * `delays_` until its delay passes. `dequeueNext` promotes the front presenter to `current_`, then
 * shows it on the main queue. When the show completes, an auto-hide timer is armed. Every hide
 * funnels into `hideCurrent`, which hides on the main queue and then clears `current_` back on the
 * serial queue. Clearing `current_` through `setCurrent` schedules the next dequeue after the
 * pause. Queue state is only touched on the serial queue, and settings sit behind their own mutex.
 */
#include "MessageBanners/MessageBanners.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/View.h"

namespace MessageBanners {

using dispatch::DispatchQueue;

// The constructor is private and every method relies on `shared_from_this`/`weak_from_this`, so
// instances must only ever be owned by a `shared_ptr`.
std::shared_ptr<MessageBanners> MessageBanners::create() { return std::shared_ptr<MessageBanners>(new MessageBanners()); }

const std::shared_ptr<MessageBanners>& MessageBanners::sharedInstance() {
  // Made once, thread-safely, and never released.
  static const foundation::NeverDestroyed<std::shared_ptr<MessageBanners>> instance(create());
  return *instance;
}

MessageBanners::MessageBanners() : messageQueue_(DispatchQueue::create("it.corvander.MessageBanners")) {}

MessageBanners::~MessageBanners() {
  // A released manager takes its message off the screen. Nothing else holds it any more, so its
  // state is read here directly.
  hideCurrent(true);
}

// MARK: - Settings

Config MessageBanners::defaultConfig() const {
  // Settings use a mutex rather than the serial queue, so code already running on `messageQueue_`
  // (as `setCurrent` reading the pause) can read them without re-entering that queue.
  std::lock_guard lock(settingsMutex_);
  return defaultConfig_;
}

void MessageBanners::setDefaultConfig(Config config) {
  std::lock_guard lock(settingsMutex_);
  defaultConfig_ = std::move(config);
}

double MessageBanners::pauseBetweenMessages() const {
  std::lock_guard lock(settingsMutex_);
  return pauseBetweenMessages_;
}

void MessageBanners::setPauseBetweenMessages(double seconds) {
  std::lock_guard lock(settingsMutex_);
  pauseBetweenMessages_ = seconds;
}

// MARK: - Public operations

void MessageBanners::show(const Config& config, const std::shared_ptr<uikit::UIView>& view) {
  // A provider that made nothing has nothing to show.
  if (!view) return;
  // The presenter is built on the caller's thread before the hop; `sync` then lets the lambda
  // capture by reference.
  auto presenter = Presenter::create(config, view, shared_from_this());
  messageQueue_->sync([&] { enqueue(presenter); });
}

void MessageBanners::show(const std::shared_ptr<uikit::UIView>& view) { show(defaultConfig(), view); }

void MessageBanners::show(const Config& config, ViewProvider viewProvider) {
  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  // The provider runs on the main queue because it builds a view; the nested `show` then waits on
  // `messageQueue_`, which never waits on the main queue, so this cannot deadlock.
  DispatchQueue::main()->async([weakSelf, config, viewProvider = std::move(viewProvider)] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->show(config, viewProvider());
  });
}

void MessageBanners::show(const std::shared_ptr<Presenter>& presenter) {
  messageQueue_->sync([&] { enqueue(presenter); });
}

void MessageBanners::show(ViewProvider viewProvider) { show(defaultConfig(), std::move(viewProvider)); }

void MessageBanners::hide(bool animated) {
  messageQueue_->sync([&] { hideCurrent(animated); });
}

void MessageBanners::hideAll() {
  messageQueue_->sync([&] {
    queue_.clear();
    delays_.clear();
    counts_.clear();
    hideCurrent(true);
  });
}

void MessageBanners::dropQueuedAndDelayed(const std::string& id) {
  // Only waiting copies are removed here; callers handle `current_` themselves.
  std::erase_if(queue_, [&](const auto& p) { return p->id() == id; });
  std::erase_if(delays_, [&](const auto& p) { return p->id() == id; });
}

void MessageBanners::hide(const std::string& id) {
  messageQueue_->sync([&] {
    if (current_ && current_->id() == id) hideCurrent(true);
    dropQueuedAndDelayed(id);
    counts_.erase(id);
  });
}

void MessageBanners::hideCounted(const std::string& id) {
  messageQueue_->sync([&] {
    // With count 3 the call leaves 2 and the message stays up; with count 1 the entry is erased
    // and the message hidden; with no entry (duplicates not ignored) it hides at once.
    if (auto it = counts_.find(id); it != counts_.end()) {
      if (it->second >= 2) {
        --it->second;
        return;
      }
      counts_.erase(it);
    }
    if (current_ && current_->id() == id) hideCurrent(true);
    dropQueuedAndDelayed(id);
  });
}

int MessageBanners::count(const std::string& id) {
  int result = 0;
  messageQueue_->sync([&] {
    if (auto it = counts_.find(id); it != counts_.end()) result = it->second;
  });
  return result;
}

void MessageBanners::setCount(int count, const std::string& id) {
  messageQueue_->sync([&] {
    if (auto it = counts_.find(id); it != counts_.end()) it->second = count;
  });
}

ViewHandle<uikit::UIView> MessageBanners::currentView(const std::optional<std::string>& id) {
  ViewHandle<uikit::UIView> view;
  messageQueue_->sync([&] {
    // An absent identifier matches whatever message is current.
    if (current_ && (!id || current_->id() == *id)) view = ViewHandle<uikit::UIView>(current_->view());
  });
  return view;
}

ViewHandle<uikit::UIView> MessageBanners::queuedView(const std::string& id) {
  ViewHandle<uikit::UIView> view;
  messageQueue_->sync([&] {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& p) { return p->id() == id; });
    if (it != queue_.end()) view = ViewHandle<uikit::UIView>((*it)->view());
  });
  return view;
}

// MARK: - Reports from presenters and animators

void MessageBanners::hide(Presenter& presenter) {
  // A strong reference is taken before the hop so the presenter outlives the call into the queue.
  auto strong = presenter.shared_from_this();
  messageQueue_->sync([&] { internalHide(strong); });
}

void MessageBanners::hide(Animator& animator) {
  messageQueue_->sync([&] {
    std::shared_ptr<Presenter> found;
    // Parked messages in `delays_` are not searched, only the current and the queued ones.
    if (current_ && current_->animator().get() == &animator) {
      found = current_;
    } else {
      auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& p) { return p->animator().get() == &animator; });
      if (it != queue_.end()) found = *it;
    }
    if (!found) return;
    // The user swiped it away: no minimum time applies.
    found->setInteractivelyHidden(true);
    internalHide(found);
  });
}

void MessageBanners::panStarted(Animator&) {
  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  messageQueue_->async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    // Resetting the token and bumping the generation makes any timer already armed fail its check
    // when it fires, so a drag never hides the message mid-gesture.
    self->autohideToken_.reset();
    ++self->autohideGeneration_;
  });
}

void MessageBanners::panEnded(Animator&) {
  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  messageQueue_->async([weakSelf] {
    // After the drag, the full duration starts over.
    if (auto self = weakSelf.lock()) self->queueAutoHide();
  });
}

// MARK: - On the message queue

void MessageBanners::setCurrent(std::shared_ptr<Presenter> presenter) {
  const bool hadOne = current_ != nullptr;
  current_ = std::move(presenter);
  hideScheduled_ = false;
  // Only a replacement of an existing presenter schedules the next dequeue. The first show (from
  // none) does not, and after a hide `setCurrent(nullptr)` does, e.g. 0.5 s after the hide
  // completes.
  if (!hadOne) return;
  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  messageQueue_->asyncAfter(pauseBetweenMessages(), [weakSelf] {
    if (auto self = weakSelf.lock()) self->dequeueNext();
  });
}

void MessageBanners::dropCurrent() {
  // Its count goes with it, as on a normal hide, so the next equal message is counted afresh.
  if (current_) counts_.erase(current_->id());
  setCurrent(nullptr);
}

void MessageBanners::enqueue(const std::shared_ptr<Presenter>& presenter) {
  const auto& id = presenter->id();
  if (presenter->config().ignoreDuplicates) {
    // The count rises for every copy handed in, even one dropped below. A current copy that is
    // hiding or orphaned does not block a new one.
    ++counts_[id];
    if (current_ && current_->id() == id && !current_->isHiding() && !current_->isOrphaned()) return;
    if (std::any_of(queue_.begin(), queue_.end(), [&](const auto& p) { return p->id() == id; })) return;
  }
  const auto& duration = presenter->config().duration;
  if (duration.kind() == Duration::Kind::Indefinite) {
    delays_.insert(presenter);
    std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
    messageQueue_->asyncAfter(duration.delay(), [weakSelf, presenter] {
      auto self = weakSelf.lock();
      // A parked presenter removed meanwhile (by `hide(id)` or `hideAll`) makes `erase` return 0,
      // so it is never queued.
      if (!self || !self->delays_.erase(presenter)) return;
      self->queue_.push_back(presenter);
      self->dequeueNext();
    });
    return;
  }
  queue_.push_back(presenter);
  dequeueNext();
}

void MessageBanners::dequeueNext() {
  if (queue_.empty()) return;
  if (current_) {
    // A current message blocks the queue unless it was installed and then lost its container.
    // Otherwise the dequeue scheduled by `setCurrent` picks up the next one later.
    if (!current_->installed() || !current_->isOrphaned()) return;
    // Its container went away: it is replaced without a hide.
    counts_.erase(current_->id());
  }
  auto presenter = queue_.front();
  queue_.pop_front();
  setCurrent(presenter);
  // The new generation invalidates timers armed for the previous message.
  autohideToken_ = presenter;
  ++autohideGeneration_;
  // `hideCurrent` measures the minimum display time from this.
  presenter->showDate = uikit::CACurrentMediaTime();

  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  DispatchQueue::main()->async([weakSelf, presenter] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto shown = presenter->show([weakSelf, presenter](bool completed) {
      auto self = weakSelf.lock();
      if (!self) return;
      self->messageQueue_->async([weakSelf, presenter, completed] {
        auto self = weakSelf.lock();
        if (!self) return;
        // A show that did not complete is hidden rather than left as current.
        if (!completed) return self->internalHide(presenter);
        // The timer is armed only if no drag or newer message took the token in between.
        if (self->autohideToken_.lock() == presenter) self->queueAutoHide();
      });
    });
    if (!shown) {
      // `show` returned false: the presenter is dropped without a hide animation. Waiting on
      // `messageQueue_` from the main queue is allowed since the reverse never happens.
      self->messageQueue_->sync([&] {
        if (self->current_ == presenter) self->dropCurrent();
      });
    }
  });
}

void MessageBanners::queueAutoHide() {
  if (!current_) return;
  auto presenter = current_;
  autohideToken_ = presenter;
  // For example, this arming gets 5, a drag bumps the generation to 6, and the timer firing with 5
  // does nothing.
  const std::uint64_t generation = ++autohideGeneration_;
  const auto& duration = presenter->config().duration;
  double delay = 0;
  switch (duration.kind()) {
    case Duration::Kind::Seconds: delay = duration.seconds(); break;
    // Automatic durations are a fixed two seconds.
    case Duration::Kind::Automatic: delay = 2.0; break;
    case Duration::Kind::Indefinite:
    case Duration::Kind::Forever: return;
  }
  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  messageQueue_->asyncAfter(delay, [weakSelf, presenter, generation] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (self->autohideGeneration_ == generation && self->autohideToken_.lock() == presenter) self->internalHide(presenter);
  });
}

void MessageBanners::internalHide(const std::shared_ptr<Presenter>& presenter) {
  // Only the current message animates out; a waiting one is just removed.
  if (presenter == current_) {
    hideCurrent(true);
    return;
  }
  std::erase(queue_, presenter);
  delays_.erase(presenter);
}

void MessageBanners::hideCurrent(bool animated) {
  // Guards against hiding twice while a hide is under way or scheduled.
  if (!current_ || current_->isHiding() || hideScheduled_) return;
  auto presenter = current_;
  double delay = 0;
  const auto& duration = presenter->config().duration;
  if (!presenter->interactivelyHidden() && duration.kind() == Duration::Kind::Indefinite && presenter->showDate) {
    // With a minimum of 3 s and the message shown 1.2 s ago the hide waits 1.8 s; shown 5 s ago,
    // `max` makes it 0. A swipe skips this wait.
    delay = std::max(0.0, duration.minimum() - (uikit::CACurrentMediaTime() - *presenter->showDate));
  }
  hideScheduled_ = true;
  std::weak_ptr<MessageBanners> weakSelf = weak_from_this();
  DispatchQueue::main()->asyncAfter(delay, [weakSelf, presenter, animated] {
    // The presenter is captured strongly, so its hide runs even if the manager is gone by then.
    presenter->hide(animated, [weakSelf, presenter](bool completed) {
      auto self = weakSelf.lock();
      if (!completed || !self) return;
      self->messageQueue_->sync([&] {
        // Another presenter may have become current meanwhile; only the one hidden is cleared.
        if (self->current_ != presenter) return;
        self->counts_.erase(presenter->id());
        // Clearing `current_` here schedules the next dequeue after the pause.
        self->setCurrent(nullptr);
      });
    });
  });
}

}  // namespace MessageBanners
