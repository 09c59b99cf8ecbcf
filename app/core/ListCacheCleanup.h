#pragma once
// Keeps the list cache from growing for ever: each new version of a list is stored under a name
// of its own beside the older ones, which are removed here once nothing can need them.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fendrel {

class CloudObject;
class ListElement;

/// "<device root>/list-cache.lock": every program that checks or reads the cached lists of the
/// device root (each that builds a catalogue: the `fendrel` commands and the running app alike)
/// holds it shared for as long as it runs (foundation::ProgramWorkLock). Cached files are removed
/// only while no other program holds it, so no file goes that another program chose for its
/// compilation and has yet to open.
std::string listCacheLockPath();

/// Marks this process as a reader of the list cache of the chosen device root for the rest of its
/// life. A program that removes files just then holds the lock alone for a moment: this waits for
/// it, at most about a second; when the lock cannot be had the process reads unmarked and removes
/// nothing itself. Later calls for the same device root do nothing. Any thread.
void holdListCacheForReading();

/// Remembers the cache file name each list of `catalogue` has, so that the older versions of a
/// list are known when a newer one is stored. Any thread.
void rememberListVersions(const std::vector<std::shared_ptr<ListElement>>& catalogue);

/// Removes from the cache folder the list files that no catalogue of this process in use names
/// (Singleton::listsInUse): files of lists gone from the catalogue, and older versions of a list
/// whose current version is stored. An older version of a list whose current file is not there
/// yet stays until it is. Icons, temporary files of writes under way and anything not named as a
/// list file are left alone. Does nothing while another program reads the cache (the next start
/// does it). Returns how many files were removed. Main thread.
std::size_t removeUnusedCachedLists();

/// After the current version of `stored`'s list was stored whole: removes the versions of the
/// same list this process has seen (rememberListVersions) that no catalogue in use names, under
/// the same rules as removeUnusedCachedLists. Returns how many files were removed. Main thread.
std::size_t removeOlderVersions(const CloudObject& stored);

}  // namespace fendrel
