#include <unistd.h>

#include "core/files/handle_linux.h"
#include "platform/terminal.h"

namespace korvel::platform {

bool is_terminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return ::isatty(STDIN_FILENO) == 1;
    case StandardStream::output:
      return ::isatty(STDOUT_FILENO) == 1;
    case StandardStream::error:
      return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

bool is_terminal(files::NativeHandle handle) {
  return ::isatty(files::fd_of(handle)) == 1;
}

ConsoleEscapes prepare_console() {
  // A terminal here takes escapes and UTF-8 as it is.
  return ConsoleEscapes{.output = is_terminal(StandardStream::output),
                        .error = is_terminal(StandardStream::error)};
}

}  // namespace korvel::platform
