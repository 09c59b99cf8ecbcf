#include "platform/kernel/detail/ImageListCache.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/foundation/SystemCalls.h"

namespace kernel::detail {

namespace {

std::atomic<const CachedImageList*> gImageList{nullptr};
static_assert(std::atomic<const CachedImageList*>::is_always_lock_free);

bool sameEntry(const link_map& a, const link_map& b) {
  return a.l_addr == b.l_addr && a.l_name == b.l_name && a.l_ld == b.l_ld && a.l_next == b.l_next;
}

// True when `list` holds exactly the loader's list as it is now: its head is the first kept node
// and each kept node still reads as kept, next pointer included (an image loaded since hangs
// after the last; one unloaded since changes its neighbour's next pointer, and a freed node no
// longer reads as it did or cannot be read at all). One scattered read per 48 nodes.
bool matchesLoaderNodeByNode(const CachedImageList& list) {
  constexpr int kNodesPerRead = 48;
  link_map nodes[kNodesPerRead];
  SafeReadPart parts[kNodesPerRead + 1];
  link_map* head = nullptr;
  for (int first = 0; first < list.count || first == 0; first += kNodesPerRead) {
    int n = 0;
    if (first == 0) parts[n++] = SafeReadPart{&_r_debug.r_map, &head, sizeof head};
    int batch = std::min(kNodesPerRead, list.count - first);
    for (int i = 0; i < batch; ++i) {
      parts[n++] = SafeReadPart{reinterpret_cast<const void*>(list.images[first + i].node), &nodes[i], sizeof nodes[i]};
    }
    if (!copySafelyEach(parts, n)) return false;
    if (first == 0 && reinterpret_cast<std::uintptr_t>(head) != (list.count > 0 ? list.images[0].node : 0)) return false;
    for (int i = 0; i < batch; ++i) {
      if (!sameEntry(nodes[i], list.images[first + i].entry)) return false;
    }
  }
  return true;
}

// The check's own pipe, made at normal time. A scattered read by process_vm_readv pins every page
// it reads from, which costs far more than the copy when the nodes lie on dozens of pages; a
// scattered write of the nodes into a pipe lets the kernel copy them as it would any write (an
// unreadable node ends the write early, or fails it with EFAULT), and one read takes them back.
// One user at a time; a forked child shares the pipe with its parent and leaves it to it.
std::atomic<int> gCheckPipeRead{-1};
std::atomic<int> gCheckPipeWrite{-1};
std::atomic<bool> gCheckPipeBusy{false};
// Nodes per write: their bytes fit even the two pages a pipe gets once its user holds more than
// the system's soft limit of pipe pages, so the non-blocking write into the empty pipe is never
// cut short by a full pipe (cut short, it would only make the check fail and the callers walk).
constexpr int kNodesPerPipeWrite = 192;
static_assert(kNodesPerPipeWrite * sizeof(link_map) + sizeof(link_map*) <= 2 * 4096);
static_assert(kNodesPerPipeWrite + 1 <= IOV_MAX);

// What one write sends and the read takes back, in this order: static, as the signal stack is
// small, touched when the pipe is made so that a crash does not fault its pages in, and used only
// by the holder of `gCheckPipeBusy`.
struct CheckScratch {
  iovec parts[kNodesPerPipeWrite + 1];
  link_map* head;
  link_map nodes[kNodesPerPipeWrite];
};
static_assert(offsetof(CheckScratch, nodes) == offsetof(CheckScratch, head) + sizeof(link_map*));
CheckScratch gCheckScratch;

void forgetCheckPipeInChild() noexcept {
  gCheckPipeRead.store(-1, std::memory_order_relaxed);
  gCheckPipeWrite.store(-1, std::memory_order_relaxed);
}

// Normal time only.
void makeCheckPipe() {
  if (gCheckPipeWrite.load(std::memory_order_acquire) >= 0) return;
  static const bool forkHandled = ::pthread_atfork(nullptr, nullptr, forgetCheckPipeInChild) == 0;
  int fds[2];
  if (!forkHandled || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  std::memset(static_cast<void*>(&gCheckScratch), 0, sizeof gCheckScratch);
  gCheckPipeRead.store(fds[0], std::memory_order_release);
  gCheckPipeWrite.store(fds[1], std::memory_order_release);
}

// Reads the nodes [first, first + count) of `list` through the pipe into the scratch's nodes,
// preceded by the head of the loader's list into its head when `withHead`. False when a part
// could not be read whole.
bool readNodesThroughPipe(const CachedImageList& list, int first, int count, bool withHead, int readEnd, int writeEnd) {
  CheckScratch& scratch = gCheckScratch;
  int n = 0;
  if (withHead) scratch.parts[n++] = iovec{const_cast<link_map**>(&_r_debug.r_map), sizeof scratch.head};
  for (int i = 0; i < count; ++i) {
    scratch.parts[n++] = iovec{reinterpret_cast<void*>(list.images[first + i].node), sizeof(link_map)};
  }
  const std::size_t total = count * sizeof(link_map) + (withHead ? sizeof scratch.head : 0);
  // The system call itself, not the C library's wrapper: a memory checker that intercepts the
  // wrapper would take reading a freed node, which is how an unloaded image shows, for a fault.
  const long written = foundation::retryOnInterrupt([&] { return ::syscall(SYS_writev, writeEnd, scratch.parts, n); });
  if (written <= 0) return false;
  // Back into place: the head and the nodes lie one after the other, as they were written.
  char* into = withHead ? reinterpret_cast<char*>(&scratch.head) : reinterpret_cast<char*>(scratch.nodes);
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(written)) {
    const ssize_t r = foundation::retryOnInterrupt(
        [&] { return ::read(readEnd, into + got, static_cast<std::size_t>(written) - got); });
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  // Left empty for the next check, whatever happened (nothing is left after a full read).
  char drain[256];
  while (got < static_cast<std::size_t>(written) && ::read(readEnd, drain, sizeof drain) > 0) {
  }
  return static_cast<std::size_t>(written) == total && got == total;
}

// The list checked by `holdImageList` while every other thread is stopped, else null.
std::atomic<const CachedImageList*> gHeldList{nullptr};

// Normal time, under the loader's lock: `loaded` is the loader's description of the image at `node`.
bool cacheImage(const dl_phdr_info& loaded, const link_map& entry, std::uintptr_t node, int index, CachedImage* cached) {
  cached->node = node;
  cached->entry = entry;
  ImageLayout layout;
  cached->laidOut = layoutOfLoaded(loaded, loadedName(loaded, index), &layout);
  if (!cached->laidOut) return true;
  cached->image = layout.image;
  for (int i = 0; i < layout.headerCount; ++i) {
    const ElfW(Phdr)& segment = layout.headers[i];
    if (segment.p_type != PT_LOAD) continue;
    if (cached->loadCount == kMaxLoadSegments) return false;
    cached->loadStart[cached->loadCount] = entry.l_addr + segment.p_vaddr;
    cached->loadEnd[cached->loadCount] = entry.l_addr + segment.p_vaddr + segment.p_memsz;
    ++cached->loadCount;
  }
  const Memory memory{&loaded};
  cached->hasTables = readDynamicTables(layout, &cached->tables, memory);
  if (cached->hasTables) cached->symbolCount = dynamicSymbolCount(cached->tables, memory);
  return true;
}

// The same image in the last published list, whose sorted symbols can be shared.
const CachedImage* previousCopy(const CachedImageList* previous, const CachedImage& image) {
  for (int i = 0; previous != nullptr && i < previous->count; ++i) {
    const CachedImage& old = previous->images[i];
    if (old.node == image.node && sameEntry(old.entry, image.entry) && old.tables.symbols == image.tables.symbols) return &old;
  }
  return nullptr;
}

// Normal time, under the loader's lock: copies the named code symbols of the image's dynamic
// table, in table order, into kept memory, unless the last published list has them sorted
// already (then it shares them). Without the table, or when it could not be read, the image
// keeps none (then lookups read the table itself).
void collectDynamicSymbols(CachedImage* image, const CachedImageList* previous, const Memory& memory, KeptMemory& kept) {
  if (!image->hasTables || image->symbolCount == 0) return;
  if (const CachedImage* old = previousCopy(previous, *image)) {
    image->sortedSymbols = old->sortedSymbols;
    image->sortedCount = old->sortedCount;
    return;
  }
  // The count comes from the hash table and bounds what is kept; the rest is given back.
  const std::size_t bound = std::min<std::size_t>(image->symbolCount, std::size_t{1} << 24);
  auto* symbols = kept.take<FileSymbol>(bound);
  if (symbols == nullptr) return;
  std::size_t count = 0;
  const bool read = forEachDynamicSymbol(
      image->tables, bound,
      [&](const ElfW(Sym)& symbol) { symbols[count++] = {symbol.st_value, symbol.st_size, symbol.st_name}; },
      memory);
  kept.keepOnly(symbols, read ? count : 0);
  if (!read) return;
  image->sortedSymbols = symbols;
  image->sortedCount = count;
}

// Normal time: sorts the images' newly collected symbols by start once, table order kept among
// equal starts, so that a lookup searches memory instead of reading the table through safe reads.
// Through one scratch area, given back after; without it no image keeps its symbols (then
// lookups read the tables themselves).
void sortDynamicSymbols(std::vector<CachedImage>& images, const CachedImageList* previous, KeptMemory& kept) {
  std::size_t largest = 0;
  for (const CachedImage& image : images) {
    if (image.sortedSymbols != nullptr && previousCopy(previous, image) == nullptr) largest = std::max(largest, image.sortedCount);
  }
  FileSymbol* scratch = largest > 0 ? kept.take<FileSymbol>(largest) : nullptr;
  for (CachedImage& image : images) {
    if (image.sortedSymbols == nullptr || previousCopy(previous, image) != nullptr) continue;
    if (scratch != nullptr) {
      sortByStart(const_cast<FileSymbol*>(image.sortedSymbols), image.sortedCount, scratch);
    } else {
      image.sortedSymbols = nullptr;
      image.sortedCount = 0;
    }
  }
  if (scratch != nullptr) kept.keepOnly(scratch, 0);
}

}  // namespace

const CachedImageList* publishedImageList() { return gImageList.load(std::memory_order_acquire); }

// What `matchesLoaderNodeByNode` finds, the nodes read through the check's pipe; node by node
// when the pipe is missing or in use.
bool matchesLoader(const CachedImageList& list) {
  const int readEnd = gCheckPipeRead.load(std::memory_order_acquire);
  const int writeEnd = gCheckPipeWrite.load(std::memory_order_acquire);
  if (readEnd < 0 || writeEnd < 0 || gCheckPipeBusy.exchange(true, std::memory_order_acquire)) {
    return matchesLoaderNodeByNode(list);
  }
  bool matches = true;
  for (int first = 0; matches && (first < list.count || first == 0); first += kNodesPerPipeWrite) {
    const int batch = std::min(kNodesPerPipeWrite, list.count - first);
    matches = readNodesThroughPipe(list, first, batch, first == 0, readEnd, writeEnd) &&
              (first != 0 ||
               reinterpret_cast<std::uintptr_t>(gCheckScratch.head) == (list.count > 0 ? list.images[0].node : 0));
    for (int i = 0; matches && i < batch; ++i) matches = sameEntry(gCheckScratch.nodes[i], list.images[first + i].entry);
  }
  gCheckPipeBusy.store(false, std::memory_order_release);
  return matches;
}

// The published list when it is current, else null.
const CachedImageList* currentImageList() {
  if (const CachedImageList* held = gHeldList.load(std::memory_order_acquire)) return held;
  const CachedImageList* list = gImageList.load(std::memory_order_acquire);
  return list != nullptr && matchesLoader(*list) ? list : nullptr;
}

void holdCurrentImageList() {
  gHeldList.store(nullptr, std::memory_order_release);
  gHeldList.store(currentImageList(), std::memory_order_release);
}

void releaseHeldImageList() { gHeldList.store(nullptr, std::memory_order_release); }

// Normal time only: allocates. The images and their dynamic symbols are read while
// dl_iterate_phdr holds the loader's list lock, so no image comes or goes halfway through the
// walk and their memory is read directly; the symbols are sorted after it, so that the lock is
// not held for long.
void refreshImageList(KeptMemory& memory) {
  makeCheckPipe();
  const CachedImageList* published = gImageList.load(std::memory_order_acquire);
  if (published != nullptr && matchesLoader(*published)) return;
  std::vector<CachedImage> images;
  images.reserve(128);
  bool complete = true;
  forEachLoaderImage("loaded image walk", [&](const dl_phdr_info& loaded, const link_map& entry, std::uintptr_t node, int index) {
    images.emplace_back();
    complete = cacheImage(loaded, entry, node, index, &images.back());
    if (complete) collectDynamicSymbols(&images.back(), published, Memory{&loaded}, memory);
    return complete;
  }, [&] { complete = false; });
  if (!complete || images.empty()) return;
  sortDynamicSymbols(images, published, memory);
  auto* kept = new CachedImage[images.size()];
  std::copy(images.begin(), images.end(), kept);
  gImageList.store(new CachedImageList{kept, static_cast<int>(images.size())}, std::memory_order_release);
}

const CachedImage* cachedImageHolding(const CachedImageList& list, std::uintptr_t address) {
  for (int i = 0; i < list.count; ++i) {
    const CachedImage& cached = list.images[i];
    for (int k = 0; k < cached.loadCount; ++k) {
      if (address >= cached.loadStart[k] && address < cached.loadEnd[k]) return &cached;
    }
  }
  return nullptr;
}

}  // namespace kernel::detail
