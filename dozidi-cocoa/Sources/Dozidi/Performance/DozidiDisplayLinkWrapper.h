#pragma once
#include <functional>
#include <memory>

/// The frame tracker's display link: calls its callback on the main thread once per display
/// frame, with the frame's time and the next frame's time in seconds on the process clock. The
/// frames are those of the window's frame clock: the link follows whichever window registers as
/// the frame source, from the moment it appears until it goes, whether it came before or after
/// the link. A program without a window draws nothing, so its link gets no frames and the
/// tracker measures none. Tests replace it with a wrapper they tick by hand.
class DozidiDisplayLinkWrapper {
 public:
  static std::shared_ptr<DozidiDisplayLinkWrapper> create();
  virtual ~DozidiDisplayLinkWrapper();

  /// Makes a new display link that calls `callback` for every frame of the frame source.
  virtual void linkWithTarget(std::function<void()> callback);
  static constexpr double kFrameDuration = 1.0 / 60.0;

  virtual double timestamp() const;
  virtual double targetTimestamp() const;
  /// Stops the display link for good; the frame source is no longer asked for frames for it.
  virtual void invalidate();

 protected:
  DozidiDisplayLinkWrapper() = default;

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};
