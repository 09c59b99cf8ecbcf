#pragma once
// Names, on the launch after a crash, the frames that the crash left unnamed. A crash handler names
// frames from what the process had ready: right after start that is only the images' exported
// symbols, because the files' full symbol tables are read later, on the recorder's own thread. The
// files are still on disk when the report is read: a frame whose image is there at the same path,
// of the same build (its build-id is the image's UUID in the report), is named from that file's
// symbol table. A frame whose image is gone or was replaced by another build stays unnamed.

#include "platform/foundation/ValueFwd.h"

/// Adds "symbol_name" and "symbol_addr" to each frame of the report's threads (and of its
/// "recrash_report"'s) that has none, where its image's file is the build the report names.
/// Normal time only: reads files and allocates.
void dozidicrash_symbolicateUnnamedFrames(foundation::Dictionary& report);
