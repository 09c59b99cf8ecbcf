#include "dozidi-cocoa/Sources/DozidiCrash/Tools/DozidiCrashSymbolRebinding.h"

#include "platform/dispatch/CallbackGuard.h"
#include "platform/kernel/ImportRebinding.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct RebindingSet {
  dozidicrash_rebinding* entries;
  std::size_t count;
  RebindingSet* next;
};

std::mutex gMutex;
RebindingSet* gSets = nullptr;  // newest first
// The loader's count of images added when the last pass over every image was complete; 0 while
// an image was still being loaded during the last pass, so that the next check passes again.
unsigned long long gImagesAddedSeen = 0;

// The loader's function throws nothing; saying so lets the noexcept replacement tail-call it.
using Dlopen = void* (*)(const char*, int) noexcept;
// The function the import slots of "dlopen" led to before; written by the rebinding.
void* gNextDlopen = nullptr;
std::atomic<void (*)()> gImagesAddedObserver{nullptr};

void* choose(const char* name, void* current, void*) {
  if (name == nullptr || std::strlen(name) < 2) return nullptr;
  for (RebindingSet* set = gSets; set != nullptr; set = set->next) {
    for (std::size_t i = 0; i < set->count; ++i) {
      const dozidicrash_rebinding& entry = set->entries[i];
      if (std::strcmp(entry.name, name) != 0) continue;
      // An unresolved weak import holds null: it must not hide the function other images lead to.
      if (entry.replaced != nullptr && current != nullptr && current != entry.replacement) {
        __atomic_store_n(entry.replaced, current, __ATOMIC_RELEASE);
      }
      return entry.replacement;
    }
  }
  return nullptr;
}

// Every name of the sets, once; the names `choose` never rebinds are left out.
std::vector<const char*> namesOfSets() {
  std::vector<const char*> names;
  for (RebindingSet* set = gSets; set != nullptr; set = set->next) {
    for (std::size_t i = 0; i < set->count; ++i) {
      const char* name = set->entries[i].name;
      if (name == nullptr || std::strlen(name) < 2) continue;
      bool seen = false;
      for (const char* other : names) seen = seen || std::strcmp(other, name) == 0;
      if (!seen) names.push_back(name);
    }
  }
  return names;
}

// Rebinds every loaded image; called with gMutex held. Only the slots of the sets' names are
// visited, and only in the images whose symbol tables hold one of them.
void rebindAllImages() {
  struct Pass {
    std::vector<const char*> names;
    unsigned long long adds = 0;
    bool skipped = false;
  } pass{namesOfSets()};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) noexcept {
        auto& pass = *static_cast<Pass*>(data);
        pass.adds = info->dlpi_adds;
        if (pass.names.empty()) return 0;
        // An image whose header is not in a loaded object is skipped: the loader lists an image
        // before it has relocated it, and knows it as a loaded object only after. The main
        // program's header is not at its load bias when it is not position independent. The
        // loader's object lookup answers without the symbol search that dladdr adds.
        auto* probe = info->dlpi_phnum > 0 ? reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[0].p_vaddr) : nullptr;
        dl_find_object object;
        if (probe == nullptr || _dl_find_object(probe, &object) != 0) {
          pass.skipped = true;
          return 0;
        }
        kernel::rebindNamedImports(*info, pass.names.data(), pass.names.size(), choose, nullptr);
        return 0;
      },
      &pass);
  // An image skipped while it was being loaded is visited by the next check, not forgotten.
  gImagesAddedSeen = pass.skipped ? 0 : pass.adds;
}

// The loaded object that holds `address`, or null.
link_map* objectAt(const void* address) noexcept {
  dl_find_object object;
  return _dl_find_object(const_cast<void*>(address), &object) == 0 ? object.dlfo_link_map : nullptr;
}

// Whether the loader finds `file` for a call from this library as it would for one from `caller`.
// It searches a bare name in the calling object's search paths and expands "$ORIGIN" and the
// like from the calling object, and it loads into the caller's namespace: only a path without
// such tokens, asked for from this library's namespace, loads alike from here.
bool loadsAlikeFromHere(const char* file, const void* caller) noexcept {
  if (file != nullptr && (std::strchr(file, '/') == nullptr || std::strchr(file, '$') != nullptr)) return false;
  Lmid_t callerNamespace = -1;
  Lmid_t ownNamespace = -2;
  link_map* callerObject = objectAt(caller);
  link_map* ownObject = objectAt(reinterpret_cast<const void*>(&objectAt));
  return callerObject != nullptr && ownObject != nullptr && dlinfo(callerObject, RTLD_DI_LMID, &callerNamespace) == 0 &&
         dlinfo(ownObject, RTLD_DI_LMID, &ownNamespace) == 0 && callerNamespace == ownNamespace;
}

// Loads `file` and rebinds the images the load added before the caller gets the handle. A failure
// after the load is logged and the caller still gets its handle.
void* loadAndRebind(Dlopen next, const char* file, int mode) noexcept {
  void* handle = next(file, mode);
  if (handle != nullptr) {
    dispatch::guardCallback("dlopen: rebinding the new images", [] { dozidicrash_rebindNewImages(); },
                            [](const char*) {});
    if (auto observer = gImagesAddedObserver.load(std::memory_order_acquire)) {
      dispatch::guardCallback("dlopen: images added observer", observer, [](const char*) {});
    }
  }
  return handle;
}

// What every image's "dlopen" leads to: the images a load adds are rebound before the caller gets
// the handle, so a thread that a library loaded later starts goes through the replacements from
// its first call. A load the loader would resolve differently from here than from the caller goes
// on to the replaced function untouched (a tail call keeps the caller the loader sees); its images
// are rebound by the next check.
//
// Every library calls it, C code too, so nothing may throw through it. It calls only functions
// that throw nothing (checked below) rather than being declared noexcept itself: the compiler
// cannot make a guaranteed tail call out of a noexcept function.
void* loadImage(const char* file, int mode) {
  static_assert(noexcept(loadsAlikeFromHere(file, nullptr)) && noexcept(std::declval<Dlopen>()(file, mode)) &&
                noexcept(loadAndRebind(nullptr, file, mode)));
  const auto next = reinterpret_cast<Dlopen>(__atomic_load_n(&gNextDlopen, __ATOMIC_ACQUIRE));
  // Not seen in practice: the rebinding stores the function before it rewrites any slot.
  if (next == nullptr) return nullptr;
  if (!loadsAlikeFromHere(file, __builtin_return_address(0))) {
#if __has_cpp_attribute(clang::musttail)
    [[clang::musttail]] return next(file, mode);
#else
    return next(file, mode);
#endif
  }
  return loadAndRebind(next, file, mode);
}

// Every set also leads "dlopen" to loadImage; added with the first set.
void addLoadHook() {
  static dozidicrash_rebinding hook = {"dlopen", reinterpret_cast<void*>(&loadImage), &gNextDlopen};
  static RebindingSet set = {&hook, 1, nullptr};
  static bool added = false;
  if (added) return;
  added = true;
  set.next = gSets;
  gSets = &set;
}

}  // namespace

int dozidicrash_rebind_symbols(const dozidicrash_rebinding rebindings[], std::size_t count) {
  auto* set = static_cast<RebindingSet*>(std::malloc(sizeof(RebindingSet)));
  auto* entries = static_cast<dozidicrash_rebinding*>(std::malloc(sizeof(dozidicrash_rebinding) * (count > 0 ? count : 1)));
  if (set == nullptr || entries == nullptr) {
    std::free(set);
    std::free(entries);
    return -1;
  }
  if (count > 0) std::memcpy(entries, rebindings, sizeof(dozidicrash_rebinding) * count);
  std::lock_guard<std::mutex> lock(gMutex);
  addLoadHook();
  *set = RebindingSet{entries, count, gSets};
  gSets = set;
  rebindAllImages();
  return 0;
}

void dozidicrash_rebindNewImages() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gSets == nullptr) return;
  unsigned long long adds = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) noexcept {
        *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        return 1;
      },
      &adds);
  if (adds != gImagesAddedSeen) rebindAllImages();
}

void dozidicrash_setImagesAddedObserver(void (*observer)()) {
  gImagesAddedObserver.store(observer, std::memory_order_release);
}
