#pragma once

// Removing a file from a signal handler, when the process ends at once: by its name beneath a
// folder's descriptor (folder.h's handle), as Folder::remove does, with nothing but
// async-signal-safe calls.

#include "core/files/open_file.h"

namespace korvel::files {

// Removes the file `name` (one component, NUL-ended) from the folder `folder`; a failure is
// ignored, as nothing can be said from a handler.
void remove_at_signal(NativeHandle folder, const char* name) noexcept;

}  // namespace korvel::files
