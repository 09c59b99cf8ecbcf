#pragma once
#include <string>

namespace foundation::detail {

/// Blocks on `inotify`, a descriptor that watches one folder, until an event names the entry
/// `name` of that folder; false once the descriptor fails or is closed. Events of other entries
/// are read and passed over. The watching thread only.
bool waitForEntryEvent(int inotify, const std::string& name);

}  // namespace foundation::detail
