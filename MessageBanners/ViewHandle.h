#pragma once
#include <cstddef>
#include <memory>
#include <utility>

#include "platform/dispatch/MainThreadRelease.h"

namespace MessageBanners {

/// A message view handed to a caller that may be on any thread. It keeps the view alive and gives
/// access to it, but never lets a thread other than the main one destroy it: a handle dropped
/// elsewhere hands its reference to the main queue, so when the message left meanwhile and the
/// handle held the view's last reference, the view still goes on the main thread. It converts to
/// no owning pointer (a `std::shared_ptr` made from it would be dropped anywhere); on the main
/// thread, where views may be released, `view->shared_from_this()` gives one. Copy, compare and
/// drop it on any thread; use the view itself as any view, on the main thread.
template <class T>
class ViewHandle {
 public:
  ViewHandle() = default;
  /// Null converts, as for a pointer: `handle = nullptr` drops the view.
  ViewHandle(std::nullptr_t) {}
  explicit ViewHandle(std::shared_ptr<T> view) : view_(std::move(view)) {}
  ViewHandle(const ViewHandle&) = default;
  ViewHandle(ViewHandle&& other) noexcept : view_(std::move(other.view_)) {}
  /// The reference held before goes the way of a dropped handle.
  ViewHandle& operator=(ViewHandle other) noexcept {
    view_.swap(other.view_);
    return *this;
  }
  ~ViewHandle() { dispatch::releaseOnMainThread(std::move(view_)); }

  /// The handle's view as `T`, or an empty handle when it is none (or is not a `T`). `from` is
  /// dropped as a handle is.
  template <class U>
  static ViewHandle dynamicCast(ViewHandle<U> from) {
    return ViewHandle(std::dynamic_pointer_cast<T>(from.view_));
  }

  T* get() const { return view_.get(); }
  T* operator->() const { return view_.get(); }
  T& operator*() const { return *view_; }
  explicit operator bool() const { return view_ != nullptr; }

  /// An owning pointer would let any thread destroy the view: there is none to be had.
  template <class U>
  operator std::shared_ptr<U>() const = delete;
  template <class U>
  operator std::weak_ptr<U>() const = delete;

  friend bool operator==(const ViewHandle& a, const ViewHandle& b) { return a.get() == b.get(); }
  friend bool operator==(const ViewHandle& a, std::nullptr_t) { return a.get() == nullptr; }
  /// The same view, held by a handle or by an owner.
  template <class U>
  friend bool operator==(const ViewHandle& a, const std::shared_ptr<U>& b) {
    return a.get() == b.get();
  }

 private:
  template <class>
  friend class ViewHandle;
  std::shared_ptr<T> view_;
};

}  // namespace MessageBanners
