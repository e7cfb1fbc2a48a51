// A child's output pipe and a stop's look, on Windows' handles.

#include <windows.h>

#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "platform/detail/child_output.h"

namespace korvel::platform {

Result<OutputPipe, files::SystemError> output_pipe() {
  // Neither end inheritable: the start hands the child a copy of the write end alone.
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) return files::last_system_error();
  OutputPipe pipe{files::own_win_handle(read), files::own_win_handle(write)};
  return pipe;
}

bool stop_is_ready(files::StopToken stop) {
  if (!stop.can_stop()) return false;
  return ::WaitForSingleObject(files::win_handle_of(stop.handle()), 0) == WAIT_OBJECT_0;
}

}  // namespace korvel::platform
