#pragma once
#include <string>

#include "platform/foundation/Result.h"

namespace browser {

/// Whether the file at `path` can be an extension's plug-in: a 64-bit ELF shared object for this
/// processor that exports the extension entry point (kExtensionEntryPointSymbol). The file is
/// read, never loaded, so none of its code runs. Errors are BrowserErrorCode::NotAPlugIn with
/// the reason ("not an ELF file", "built for another processor", "it has no ...").
foundation::Result<void> checkExtensionPlugIn(const std::string& path);

/// Whether the folder at `path` is a bundle: a folder whose Info.json holds a JSON object. Errors
/// are BrowserErrorCode::NotABundle with the reason.
foundation::Result<void> checkExtensionBundle(const std::string& path);

}  // namespace browser
