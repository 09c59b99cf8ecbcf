#pragma once
// Symbol rebinding: redirects the imported functions of every loaded image to replacements, by
// rewriting the images' import slots.

#include <cstddef>

/// One function to redirect: its symbol name, the replacement, and where to store the function
/// that the slot held before (null when not wanted).
struct dozidicrash_rebinding {
  const char* name;
  void* replacement;
  void** replaced;
};

/// Adds a set of rebindings (copied; the newest set wins for a name) and applies every set to
/// every loaded image. Names are whole ELF symbol names; a name shorter than two characters is
/// never rebound. Returns 0, or -1 when the set cannot be allocated. Normal time.
///
/// Linux announces no loaded image, so the first set also leads every image's "dlopen" through a
/// function of the rebinding's own: the images a load by path adds are rebound before the caller
/// gets the handle. A load by bare name (searched in the caller's own paths) goes through
/// untouched, and the images it adds are rebound by the next call of dozidicrash_rebindNewImages.
int dozidicrash_rebind_symbols(const dozidicrash_rebinding rebindings[], std::size_t count);

/// Applies the rebinding sets to images loaded since the last pass; it does nothing when no image
/// came. The recorder's periodic refresh calls it for images loaded other than through "dlopen".
void dozidicrash_rebindNewImages();

/// Calls `observer` (null: none) on the loading thread after each load through "dlopen" that the
/// rebinding saw, once the new images are rebound. Normal time; the observer must not load images.
void dozidicrash_setImagesAddedObserver(void (*observer)());
