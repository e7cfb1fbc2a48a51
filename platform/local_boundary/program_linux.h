#pragma once

// What the Linux bodies that start or load a checked program reach of it.

#include "core/files/handle_linux.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {

struct CheckedProgramBody {
  // The checked file's path-only descriptor (close-on-exec): what a binary is started from and a
  // library is loaded through.
  static int descriptor(const CheckedProgram& program) { return files::fd_of(program.file_); }
};

}  // namespace korvel::platform::local_boundary
