#pragma once
// The lock file through which a running app learns that the `fendrel` commands changing the
// settings of its device root are done.

#include <string>

#include "platform/foundation/DeviceRoot.h"

namespace fendrel {

/// "<device root>/settings-work.lock": each `fendrel` command that may change the settings holds
/// it (foundation::ProgramWorkLock) for as long as it runs, its compilation at the end included;
/// a running app watches it and, once no command holds it, applies what the commands left waiting
/// (a change stored but not compiled because the command ran out of time or was interrupted).
/// The device root is not made for it: on a root that does not exist yet no app runs, and a
/// command refused before the app starts leaves nothing behind.
inline std::string settingsWorkLockPath() { return foundation::DeviceRoot::chosenPath() + "/settings-work.lock"; }

}  // namespace fendrel
