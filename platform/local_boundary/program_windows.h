#pragma once

// What the Windows bodies that start or load a checked program reach of it.

#include <windows.h>

#include "core/files/handle_windows.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {

struct CheckedProgramBody {
  // The checked file, held open sharing neither write nor delete until the start is done.
  static HANDLE handle(const CheckedProgram& program) {
    return files::win_handle_of(program.file_);
  }
};

}  // namespace korvel::platform::local_boundary
