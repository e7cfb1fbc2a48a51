#pragma once

// Whether one of this program's standard streams is a terminal, and the console made ready for
// what the programs write to it.

#include "core/files/handle.h"

namespace korvel::platform {

enum class StandardStream { input, output, error };

bool is_terminal(StandardStream stream);
bool is_terminal(files::NativeHandle handle);

// Which of this program's output streams show escapes (colours, cursor moves, a terminal's
// reset) written to them.
struct ConsoleEscapes {
  bool output = false;
  bool error = false;
};

// Makes the console of this program's standard output and error ready for escapes and UTF-8
// text: called once at the start, before anything is written. Where the console shows them only
// once asked (on Windows: virtual-terminal processing switched on for each console stream, and
// UTF-8 as the console's output code page), it is asked here; on Linux there is nothing to
// switch. The answer says to which streams escapes may be written: a stream that is a terminal
// (a console that took the switch), never a pipe or a file.
ConsoleEscapes prepare_console();

}  // namespace korvel::platform
