#pragma once
#include <cstdint>
#include <string>

namespace foundation::detail {

/// What ended a wait on a watched folder.
enum class FolderEvent {
  EntryChanged,  ///< an event named the entry waited for
  EventsLost,    ///< the kernel's queue overflowed: events were dropped, any entry may have changed
  FolderGone,    ///< the watch ended: the folder was removed or moved away from its path (or its file
                 ///< system unmounted); the path is to be watched again
  Failed,        ///< the descriptor failed or was closed
  Woken,         ///< the wake descriptor became readable while no event was left to read
};

/// Watches the folder at `folder` with `mask` and the events every folder watch needs besides: the
/// folder moved away from its path (IN_MOVE_SELF), which waitForFolderEvent takes as its end, as
/// it takes a removal. Only a folder is watched, and only the one the path names once the watch is
/// in place: one moved away meanwhile counts as missing (ENOENT). The watch's descriptor; -1 when
/// it cannot be had (errno says why).
int watchFolder(int inotify, const std::string& folder, std::uint32_t mask);

/// Blocks on `inotify` until an event of the watch `watch` names the entry `name` of its folder,
/// the kernel reports lost events, or the watch ends. Events of other entries and of other watches
/// of the descriptor are read and passed over; when one read brings several outcomes, the watch's
/// end comes first, then lost events. A folder moved away from its path ends the watch too: it is
/// removed, since it would follow the folder wherever it went, and a folder moved back or made
/// anew at the path is another watch's. With a `wake` descriptor (an event descriptor; -1 for
/// none), the wait also ends as Woken once `wake` is readable and `inotify` has nothing left to
/// read: events queued before the wake are read first. `wake` is not consumed. The watching
/// thread only.
FolderEvent waitForFolderEvent(int inotify, int watch, const std::string& name, int wake = -1);

/// Watches `folder` on `inotify` with `mask` once it exists, blocking until then: while it is
/// missing (or not a folder), the nearest folder above it that exists is watched for a new entry,
/// and the watch is tried again after each. The watch's descriptor; -1 when it cannot be had for
/// another reason (errno says which), `inotify` failed, or the wait was woken through `wake` as
/// waitForFolderEvent is (errno ECANCELED; the folder is not watched then). The watching thread
/// only.
int watchFolderOnceMade(int inotify, const std::string& folder, std::uint32_t mask, int wake = -1);

}  // namespace foundation::detail
