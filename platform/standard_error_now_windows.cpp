#include <windows.h>

#include "platform/detail/no_wait_write_windows.h"
#include "platform/standard_error_now.h"

namespace korvel::platform {

// A pipe's write without waiting takes what fits: a line below its buffer's size (4096 bytes and
// more) goes whole into a pipe that has room for it.
void write_standard_error_now(std::string_view line) {
  detail::write_without_waiting(::GetStdHandle(STD_ERROR_HANDLE), line);
}

}  // namespace korvel::platform
