#pragma once
// A process-wide instance that is never destroyed. Header-only and free of library state, so
// that every layer uses it: the kernel and dispatch layers below the foundation, and the crash
// reporter, whose handlers may reach such an instance while the process exits.
#include <new>
#include <utility>

namespace foundation {

/// Holds one `T`, built in the wrapper's own storage when the wrapper is constructed, whose
/// destructor never runs. Declared as a function-local static, it is built on first use (the
/// language makes that thread-safe) and stays usable until the process ends: static destruction
/// at exit skips it, so a block still queued on another thread, an exit handler or a signal
/// handler reaches a live object instead of a destroyed one.
///
///   Registry& registry() {
///     static foundation::NeverDestroyed<Registry> shared;
///     return *shared;
///   }
///
/// What the instance owns is kept to the end too: it is deliberately not released at exit.
template <typename T>
class NeverDestroyed {
 public:
  /// Builds the instance from `args`, as `T(args...)` would.
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }

  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // Trivial, so that a static wrapper registers nothing to run at exit.
  ~NeverDestroyed() = default;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace foundation
