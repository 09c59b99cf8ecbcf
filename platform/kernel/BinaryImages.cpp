#include "platform/kernel/BinaryImages.h"

#include <link.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/kernel/Threads.h"
#include "platform/kernel/detail/ImageLayout.h"
#include "platform/kernel/detail/ImageListCache.h"
#include "platform/kernel/detail/SymbolTables.h"

// The public face of the binary images: the walks of the loader's list and the address look-up.
// How one image is read is in detail/ImageLayout, how the images' layouts are kept ready in
// detail/ImageListCache, and the symbol tables searched in detail/SymbolTables.

namespace kernel {

using namespace detail;

namespace {

// Lookups made while the list is held, by the thread that holds it: a crash report looks up the
// same return addresses again and again. Direct-mapped; static, as the crash path may not allocate.
constexpr std::size_t kLookupMemoSize = 512;
struct MemoEntry {
  std::uint64_t generation;  // the hold that filled it; entries of earlier holds are empty
  bool found;
  std::uintptr_t address;
  SymbolInfo info;
};
MemoEntry gLookupMemo[kLookupMemoSize];
std::uint64_t gMemoGeneration = 0;
std::atomic<ThreadId> gMemoHolder{0};

// A new generation empties the memo without touching its pages.
void clearLookupMemo() { ++gMemoGeneration; }

bool lookupUnmemoized(std::uintptr_t address, SymbolInfo* info);

}  // namespace

void holdImageList() {
  holdCurrentImageList();
  gMemoHolder.store(0, std::memory_order_release);
  clearLookupMemo();
  gMemoHolder.store(currentThreadId(), std::memory_order_release);
}

void releaseImageList() {
  gMemoHolder.store(0, std::memory_order_release);
  releaseHeldImageList();
}

int imageCount() {
  if (const CachedImageList* list = currentImageList()) return list->count;
  int count = 0;
  walkLinkMap([&](int, const link_map&, std::uintptr_t) {
    ++count;
    return true;
  });
  return count;
}

bool imageAtIndex(int index, BinaryImage* image) {
  if (index < 0) return false;
  if (const CachedImageList* list = currentImageList()) {
    if (index >= list->count || !list->images[index].laidOut) return false;
    *image = list->images[index].image;
    return true;
  }
  bool found = false;
  walkLinkMap([&](int at, const link_map& entry, std::uintptr_t) {
    if (at < index) return true;
    ImageLayout layout;
    found = layoutOfListed(entry, at == 0, nameOf(entry, at), &layout);
    if (found) *image = layout.image;
    return false;
  });
  return found;
}

std::uintptr_t forEachImage(bool (*visit)(const BinaryImage& image, void* context), void* context) {
  if (const CachedImageList* list = currentImageList()) {
    for (int i = 0; i < list->count; ++i) {
      if (list->images[i].laidOut && !visit(list->images[i].image, context)) break;
    }
    return reinterpret_cast<std::uintptr_t>(list);
  }
  walkLinkMap([&](int at, const link_map& entry, std::uintptr_t) {
    ImageLayout layout;
    return !layoutOfListed(entry, at == 0, nameOf(entry, at), &layout) || visit(layout.image, context);
  });
  return 0;
}

// A published list is never freed, so its address names it for the life of the process.
std::uintptr_t imageListToken() { return reinterpret_cast<std::uintptr_t>(currentImageList()); }

bool forEachLoadedImage(bool (*visit)(const BinaryImage& image, void* context), void* context) {
  bool walked = false;
  forEachLoaderImage("loaded image visit", [&](const dl_phdr_info& loaded, const link_map&, std::uintptr_t, int index) {
    walked = true;
    ImageLayout layout;
    return !layoutOfLoaded(loaded, loadedName(loaded, index), &layout) || visit(layout.image, context);
  }, [] {});
  return walked;
}

bool imageForHeader(std::uintptr_t header, const char* name, BinaryImage* image) {
  ImageLayout layout;
  if (!readLayout(header, header, name, &layout)) return false;
  for (int i = 0; i < layout.headerCount; ++i) {
    if (layout.headers[i].p_type == PT_LOAD && layout.headers[i].p_offset == 0) {
      return readLayout(header, header - layout.headers[i].p_vaddr, name, &layout) && (*image = layout.image, true);
    }
  }
  return false;
}

namespace {

void fillSymbolInfo(const BinaryImage& image, const CachedImage* cached, const DynamicTables* tables,
                    std::size_t symbolCount, std::uintptr_t address, SymbolInfo* info) {
  info->imageName = image.name;
  info->imageBase = image.header;
  std::uint64_t target = address - image.slide;
  Best best;
  searchFileSymbols(image.header, target, &best);
  if (cached != nullptr && cached->sortedSymbols != nullptr) {
    searchSortedSymbols(cached->sortedSymbols, cached->sortedCount, cached->tables.strings, target, &best);
  } else if (tables != nullptr) {
    searchDynamicSymbols(*tables, symbolCount, target, &best);
  }
  if (best.name != nullptr) {
    info->symbolName = best.name;
    info->symbolAddress = image.slide + best.value;
  }
}

}  // namespace

bool lookupAddress(std::uintptr_t address, SymbolInfo* info) {
  *info = SymbolInfo{};
  // While the list is held no image can come or go, so an address gives what it gave before:
  // threads stopped in the same places (a pool's idle workers) share their frames' lookups.
  MemoEntry* memo = nullptr;
  if (gMemoHolder.load(std::memory_order_acquire) == currentThreadId()) {
    memo = &gLookupMemo[(address >> 4) % kLookupMemoSize];
    if (memo->generation == gMemoGeneration && memo->address == address) {
      *info = memo->info;
      return memo->found;
    }
  }
  const bool found = lookupUnmemoized(address, info);
  if (memo != nullptr) *memo = MemoEntry{gMemoGeneration, found, address, *info};
  return found;
}

namespace {

bool lookupUnmemoized(std::uintptr_t address, SymbolInfo* info) {
  if (const CachedImageList* list = currentImageList()) {
    const CachedImage* cached = cachedImageHolding(*list, address);
    if (cached == nullptr) return false;
    fillSymbolInfo(cached->image, cached, cached->hasTables ? &cached->tables : nullptr, cached->symbolCount, address, info);
    return true;
  }
  ImageLayout layout;
  if (!findImageHolding(address, &layout)) return false;
  DynamicTables tables;
  bool hasTables = readDynamicTables(layout, &tables);
  fillSymbolInfo(layout.image, nullptr, hasTables ? &tables : nullptr, hasTables ? dynamicSymbolCount(tables) : 0,
                 address, info);
  return true;
}

}  // namespace

void prepareSymbolTables() {
  static std::mutex preparing;
  std::lock_guard<std::mutex> lock(preparing);
  // Never destroyed: what it handed out is read until the process ends.
  static foundation::NeverDestroyed<KeptMemory> keptMemory;
  KeptMemory& memory = *keptMemory;
  // Called again on every refresh of the crash recorder's caches: when no image came or went
  // since the last call, everything it would read is kept already.
  const CachedImageList* kept = publishedImageList();
  if (kept != nullptr && fileSymbolTablesRead() && matchesLoader(*kept)) return;
  refreshImageList(memory);
  // The files are those of the images just kept: their walk read the loader's list directly.
  std::vector<LoadedFile> files;
  if (const CachedImageList* list = publishedImageList()) {
    for (int i = 0; i < list->count; ++i) {
      const CachedImage& image = list->images[i];
      if (image.laidOut && image.image.name[0] == '/') files.push_back({image.image.name, image.image.header});
    }
  }
  readFileSymbolTables(files, memory);
}

}  // namespace kernel
