#pragma once
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiBaseIntegration.h"
#include "dozidi-cocoa/Sources/Dozidi/Hub/DozidiClient.h"
#include "dozidi-cocoa/Sources/DozidiCrash/Recording/Tools/DozidiCrashTimeCapture.h"
#include "platform/foundation/NeverDestroyed.h"

/// The common part of the integrations that add files about the screen to error events and to
/// crash reports: on install the integration joins the current client's attachment processors
/// and registers its crash-time callback with the crash recorder; on uninstall it leaves the
/// client it joined and registers no callback.
class DozidiEventAttachmentIntegration : public DozidiBaseIntegration,
                                         public DozidiAttachmentProcessor,
                                         public std::enable_shared_from_this<DozidiEventAttachmentIntegration> {
 public:
  bool installWithOptions(const DozidiOptions& options) override;
  void uninstall() override;

  /// The attachments unchanged for a crash event, an app-hang event (its main thread cannot draw)
  /// and an event with neither exceptions nor an error; otherwise the given ones followed by this
  /// integration's, in window order. Any thread: the capture itself runs on the main thread, which
  /// is waited for with a bound.
  std::vector<std::shared_ptr<DozidiAttachment>> processAttachments(std::vector<std::shared_ptr<DozidiAttachment>> attachments,
                                                                    const DozidiEvent& event) override;

 protected:
  /// The files of the current windows, for an event.
  virtual std::vector<std::shared_ptr<DozidiAttachment>> eventAttachments() = 0;
  /// Registers this integration's crash-time callback with the crash recorder, or none.
  virtual void registerCrashTimeCallback(bool registered) = 0;

 private:
  std::mutex lock_;
  std::weak_ptr<DozidiClient> client_;
};

/// The object a crash-time callback works with, prepared at install so that the callback takes no
/// lock: it reads a plain pointer. Every object ever prepared is kept alive for the rest of the
/// process, since a crash on another thread may still use one while the next install replaces it.
template <class T>
class DozidiCrashTimeObject {
 public:
  /// The one of the process for objects of type T; never destroyed.
  static DozidiCrashTimeObject& shared() {
    static foundation::NeverDestroyed<DozidiCrashTimeObject> object;
    return *object;
  }
  void prepare(std::shared_ptr<T> object) {
    std::lock_guard guard(lock_);
    if (std::find(kept_.begin(), kept_.end(), object) == kept_.end()) kept_.push_back(object);
    current_.store(object.get());
  }
  /// Runs during a crash: no allocation, no locks.
  T* get() const { return current_.load(); }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<T>> kept_;
  std::atomic<T*> current_{nullptr};
};

/// The longest a crash waits for one attachment, in seconds. A capture draws windows and walks
/// views, which needs locks that a stopped thread may hold for ever; past this bound the
/// attachment is left out, so a crash always ends, with its report, a moment later.
inline constexpr double kDozidiCrashTimeCaptureBound = 1.0;

/// Name of the file in the attachments folder that lists the attachments left out and why.
inline constexpr const char* kDozidiAttachmentsLeftOutFileName = "attachments-left-out.txt";

/// Runs during a crash: no allocation, no locks. Appends "<what>: <reason>" as one line to the
/// list of attachments left out in `folder`, unless `result` is Made.
void dozidi_noteAttachmentLeftOut(const char* folder, const char* what, DozidiCrashTimeCaptureResult result);

/// The body of a crash recorder's attachment callback: the object prepared for `T` saves its files
/// into the report's attachments `folder` with `Save`. Drawing and describing views need locks that
/// a thread stopped by the crash may hold, so this runs in a copy of the process, for a bounded
/// time, and the folder says when the attachment (`what`) was left out.
template <class T, void (T::*Save)(const std::string& folder) const>
void dozidi_saveCrashTimeAttachment(const char* folder, const char* what) {
  if (DozidiCrashTimeObject<T>::shared().get() == nullptr || folder == nullptr) return;
  constexpr auto save = [](const char* into) {
    if (auto* object = DozidiCrashTimeObject<T>::shared().get()) (object->*Save)(into);
  };
  dozidi_noteAttachmentLeftOut(folder, what,
                               dozidicrash_runCrashTimeCapture(save, folder, kDozidiCrashTimeCaptureBound));
}
