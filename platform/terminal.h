#pragma once

// Whether one of this program's standard streams is a terminal.

#include "core/files/handle.h"

namespace korvel::platform {

enum class StandardStream { input, output, error };

bool is_terminal(StandardStream stream);
bool is_terminal(files::NativeHandle handle);

}  // namespace korvel::platform
