/*
 * Turns display-link ticks into frame counts. Each tick after the first is measured from the
 * previous tick and counted as frozen when it lasts over 0.7 s, as slow when it lasts over the
 * slow threshold for the current frame rate, and counted in the total either way. The counters are
 * atomics that readers snapshot without taking a lock. While a profile runs, the slow and frozen
 * intervals and the changes of frame rate go into lists held under profilingLock_. The integration
 * starts the shared tracker, which the link keeps calling until stop invalidates it.
 */
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiFramesTracker.h"

#include <cmath>

#include "dozidi-cocoa/Sources/Dozidi/Hub/PrivateDozidiSDKOnly.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiDisplayLinkWrapper.h"
#include "dozidi-cocoa/Sources/Dozidi/Performance/DozidiProfiler.h"
#include "platform/foundation/NeverDestroyed.h"

using foundation::Dictionary;

namespace {

/// The display link's frame rate: 60 when it gives no frame duration, and 60 as well for a rate
/// that cannot be a display's (at most 1 per second, over 1000, or not a number), whose slow-frame
/// threshold would be negative, infinite or meaningless.
double frameRateOf(double timestamp, double targetTimestamp) {
  // Equal timestamps would mean dividing by zero.
  if (targetTimestamp == timestamp) return DozidiFramesTracker::kDefaultFrameRate;
  // For example, a target 1/60 s after the timestamp gives 60. A gap of 0 or less gives a rate
  // that is not positive, infinite or not a number, and the next check turns all of those into 60.
  const double rate = 1.0 / (targetTimestamp - timestamp);
  if (!(rate > 1.0 && rate <= 1000.0)) return DozidiFramesTracker::kDefaultFrameRate;
  return rate;
}

}  // namespace

DozidiFramesTracker::DozidiFramesTracker(std::shared_ptr<DozidiDisplayLinkWrapper> wrapper)
    : displayLinkWrapper_(std::move(wrapper)) {}

// NeverDestroyed keeps the tracker alive through exit, which the raw `this` captured in start
// depends on.
std::shared_ptr<DozidiFramesTracker> DozidiFramesTracker::sharedInstance() {
  static const foundation::NeverDestroyed<std::shared_ptr<DozidiFramesTracker>> instance(
      initWithDisplayLinkWrapper(DozidiDisplayLinkWrapper::create()));
  return *instance;
}

std::shared_ptr<DozidiFramesTracker> DozidiFramesTracker::initWithDisplayLinkWrapper(
    std::shared_ptr<DozidiDisplayLinkWrapper> wrapper) {
  auto tracker = std::shared_ptr<DozidiFramesTracker>(new DozidiFramesTracker(std::move(wrapper)));
  // Puts the previous-frame sentinel in place, so the first tick only records its time.
  tracker->resetFrames();
  return tracker;
}

void DozidiFramesTracker::start() {
  // Set before linking, so a snapshot taken by a transaction right after start already sees the
  // tracker running.
  running_.store(true, std::memory_order_release);
  // The tracker lives for the process (or the test), so the link may call it by a plain pointer.
  displayLinkWrapper_->linkWithTarget([this] { displayLinkCallback(); });
}

// The counters stay as they are; only resetFrames clears them.
void DozidiFramesTracker::stop() {
  running_.store(false, std::memory_order_release);
  displayLinkWrapper_->invalidate();
}

// Swaps the link without relinking it; a later start links the new wrapper.
void setDisplayLinkWrapperForTesting(DozidiFramesTracker& tracker, std::shared_ptr<DozidiDisplayLinkWrapper> wrapper) {
  tracker.displayLinkWrapper_ = std::move(wrapper);
}

void DozidiFramesTracker::resetFrames() {
  totalFrames_.store(0, std::memory_order_relaxed);
  slowFrames_.store(0, std::memory_order_relaxed);
  frozenFrames_.store(0, std::memory_order_relaxed);
  // -1 marks "no previous frame", so the next callback records its time and classifies nothing.
  previousFrameTimestamp_.store(-1.0, std::memory_order_relaxed);
  resetProfilingTimestamps();
}

void DozidiFramesTracker::resetProfilingTimestamps() {
  std::lock_guard lock(profilingLock_);
  frameTimestamps_ = {};
  frameRateTimestamps_ = {};
}

DozidiScreenFrames DozidiFramesTracker::currentFrames() const {
  DozidiScreenFrames frames;
  frames.total = totalFrames_.load(std::memory_order_relaxed);
  frames.slow = slowFrames_.load(std::memory_order_relaxed);
  frames.frozen = frozenFrames_.load(std::memory_order_relaxed);
  std::lock_guard lock(profilingLock_);
  frames.frameTimestamps = frameTimestamps_;
  frames.frameRateTimestamps = frameRateTimestamps_;
  return frames;
}

void DozidiFramesTracker::recordTimestampStart(double start, double end) {
  // Outside a profile nothing is recorded, which keeps the list from growing while no profile
  // runs.
  if (!DozidiProfiler::isRunning()) return;
  std::lock_guard lock(profilingLock_);
  frameTimestamps_.push_back(Dictionary{{"start_timestamp", start}, {"end_timestamp", end}});
}

void DozidiFramesTracker::displayLinkCallback() {
  const double now = displayLinkWrapper_->timestamp();
  const double previous = previousFrameTimestamp_.load(std::memory_order_relaxed);
  // The first tick since a reset has no interval to classify and is not counted in the total.
  if (previous == -1.0) {
    previousFrameTimestamp_.store(now, std::memory_order_relaxed);
    return;
  }
  const double frameRate = frameRateOf(now, displayLinkWrapper_->targetTimestamp());

  if (DozidiProfiler::isRunning()) {
    std::lock_guard lock(profilingLock_);
    // A rate is appended when the list is empty, when the last entry has no readable rate, or when
    // it differs from the last by more than the tolerance; an unchanged rate adds nothing.
    bool changed = frameRateTimestamps_.empty();
    if (!changed) {
      const auto last = frameRateTimestamps_[frameRateTimestamps_.size() - 1]["frame_rate"].asDouble();
      changed = !last || std::fabs(*last - frameRate) > kFrameRateTolerance;
    }
    if (changed) frameRateTimestamps_.push_back(Dictionary{{"timestamp", now}, {"frame_rate", frameRate}});
  }

  // The rate is above 1, so the threshold is positive. At 60 fps it is 1/59 ≈ 16.95 ms; at 120 fps
  // it is 1/119 ≈ 8.40 ms.
  const double slowThreshold = 1.0 / (frameRate - 1.0);
  const double duration = now - previous;
  // Frozen is checked first, so a 0.8 s frame counts only as frozen and never also as slow.
  if (duration > kFrozenFrameThreshold) {
    frozenFrames_.fetch_add(1, std::memory_order_relaxed);
    recordTimestampStart(previous, now);
  } else if (duration > slowThreshold) {
    slowFrames_.fetch_add(1, std::memory_order_relaxed);
    recordTimestampStart(previous, now);
  }
  totalFrames_.fetch_add(1, std::memory_order_relaxed);
  previousFrameTimestamp_.store(now, std::memory_order_relaxed);
}

bool DozidiFramesTrackingIntegration::installWithOptions(const DozidiOptions& options) {
  // Hybrid mode starts the tracker whatever the options say.
  if (!PrivateDozidiSDKOnly::framesTrackingMeasurementHybridSDKMode() && !shouldBeEnabledWithOptions(options)) {
    return false;
  }
  tracker_ = DozidiFramesTracker::sharedInstance();
  tracker_->start();
  return true;
}

void DozidiFramesTrackingIntegration::stop() {
  // Does nothing if the integration never installed.
  if (tracker_) tracker_->stop();
}
