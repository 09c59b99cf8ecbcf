#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiDisplayLinkWrapper.h"

#include <atomic>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DisplayFrames.h"

struct DozidiDisplayLinkWrapper::Link {
  std::function<void()> callback;
  std::atomic<bool> invalidated{false};
  std::atomic<double> timestamp{0};
  std::atomic<double> frameInterval{kFrameDuration};
  /// The link's observation of the frame source, until it ends.
  std::uint64_t observer = 0;

  void end() {
    invalidated.store(true);
    if (observer) dispatch::DisplayFrames::removeObserver(observer);
    observer = 0;
  }
};

std::shared_ptr<DozidiDisplayLinkWrapper> DozidiDisplayLinkWrapper::create() {
  return std::shared_ptr<DozidiDisplayLinkWrapper>(new DozidiDisplayLinkWrapper());
}

DozidiDisplayLinkWrapper::~DozidiDisplayLinkWrapper() {
  if (link_) link_->end();
}

void DozidiDisplayLinkWrapper::linkWithTarget(std::function<void()> callback) {
  if (link_) link_->end();
  link_ = std::make_shared<Link>();
  link_->callback = std::move(callback);
  link_->timestamp.store(dispatch::Clock::current().uptime());
  // Observing with no source yet is how the link waits for a window: the source that registers
  // later is told at once that frames are wanted.
  link_->observer = dispatch::DisplayFrames::addObserver(
      [weak = std::weak_ptr<Link>(link_)](double frameTime, double frameInterval) {
        auto link = weak.lock();
        if (!link || link->invalidated.load()) return;
        link->timestamp.store(frameTime);
        link->frameInterval.store(frameInterval > 0 ? frameInterval : kFrameDuration);
        link->callback();
      });
}

double DozidiDisplayLinkWrapper::timestamp() const { return link_ ? link_->timestamp.load() : 0.0; }

double DozidiDisplayLinkWrapper::targetTimestamp() const {
  return link_ ? link_->timestamp.load() + link_->frameInterval.load() : kFrameDuration;
}

void DozidiDisplayLinkWrapper::invalidate() {
  if (link_) link_->end();
  link_ = nullptr;
}
