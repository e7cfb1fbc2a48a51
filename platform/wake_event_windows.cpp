#include "platform/wake_event.h"

#include <windows.h>

#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"

namespace korvel::platform {

// A manual-reset event, not inheritable: signalled from its first set until cleared, as the
// header asks; SetEvent never blocks.
Result<WakeEvent, files::SystemError> WakeEvent::open() {
  files::UniqueFd event = files::own_win_handle(
      ::CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS));
  if (!event.valid()) return files::last_system_error();
  return WakeEvent(std::move(event));
}

WakeEvent WakeEvent::make() {
  auto made = open();
  return made ? std::move(*made) : WakeEvent(files::UniqueFd());
}

void WakeEvent::set() const {
  if (valid()) (void)::SetEvent(files::win_handle_of(handle_));
}

files::StopToken WakeEvent::token() const {
  return files::stop_token_of(handle_.get());
}

void WakeEvent::clear() const {
  if (valid()) (void)::ResetEvent(files::win_handle_of(handle_));
}

}  // namespace korvel::platform
