#pragma once
// The images' layouts, kept ready so that a crash reads them from memory instead of walking the
// loader's list and each image's headers through safe reads (one system call each).
//
// A list is read at normal time and published through an atomic pointer; it is never changed
// nor freed afterwards, because a crash handler may be reading it at any moment. A new list is
// made only when the loader's list changed. Before each use the published list is checked
// against the loader's list in one scattered read of all its nodes; when they differ (an image
// came or went since), the callers walk the loader's list as before.

#include <link.h>

#include <cstddef>
#include <cstdint>

#include "platform/kernel/BinaryImages.h"
#include "platform/kernel/detail/ImageLayout.h"
#include "platform/kernel/detail/SymbolTables.h"

namespace kernel::detail {

// Images with more loadable segments than this are not kept (none are known to exist).
constexpr int kMaxLoadSegments = 32;

struct CachedImage {
  std::uintptr_t node = 0;  ///< the image's entry in the loader's list
  link_map entry{};         ///< that entry as read: it must still read so, next pointer included
  bool laidOut = false;     ///< false when the headers could not be read (the walk skips it too)
  BinaryImage image;
  std::uintptr_t loadStart[kMaxLoadSegments] = {};
  std::uintptr_t loadEnd[kMaxLoadSegments] = {};
  int loadCount = 0;
  DynamicTables tables;
  std::size_t symbolCount = 0;
  bool hasTables = false;
  /// The dynamic table's named code symbols sorted by start, or null when it could not be read
  /// (then lookups read the table itself).
  const FileSymbol* sortedSymbols = nullptr;
  std::size_t sortedCount = 0;
};

struct CachedImageList {
  const CachedImage* images;
  int count;
};

/// The last published list, current or not.
const CachedImageList* publishedImageList();

/// True when `list` holds exactly the loader's list as it is now. One check of the loader's
/// list. Runs during a crash: no allocation, no locks.
bool matchesLoader(const CachedImageList& list);

/// The list held by `holdCurrentImageList`, else the published list when it is current, else null.
/// Runs during a crash: no allocation, no locks.
const CachedImageList* currentImageList();

/// Keeps the current list for the calls above until `releaseHeldImageList`, without checking it
/// again. Runs during a crash: no allocation, no locks.
void holdCurrentImageList();
void releaseHeldImageList();

/// Publishes a new list when the loader's list changed since the last one. Normal time only:
/// allocates and takes the loader's lock; callers serialise.
void refreshImageList(KeptMemory& memory);

/// The kept image whose loadable segments hold `address`, or null.
/// Runs during a crash: no allocation, no locks.
const CachedImage* cachedImageHolding(const CachedImageList& list, std::uintptr_t address);

}  // namespace kernel::detail
