#pragma once

// Whether one of this program's standard streams is a terminal.

namespace korvel::platform {

enum class StandardStream { input, output, error };

bool is_terminal(StandardStream stream);

}  // namespace korvel::platform
