#pragma once

namespace uikit {

/// Adds the share services the desktop offers to share sheets: Copy, which puts the shared text
/// on the desktop's clipboard (GTK's CLIPBOARD selection). The text stays there for pasting after
/// the sheet is gone, for as long as the program runs, and a running clipboard manager is asked
/// to keep it after the program ends. Needs GTK initialised with a display; main thread only.
void useDesktopShareServices();

}  // namespace uikit
