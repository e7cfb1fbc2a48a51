#include "platform/wake_event.h"

#include <sys/eventfd.h>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::platform {

Result<WakeEvent, files::SystemError> WakeEvent::open() {
  files::UniqueFd event = files::own_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event.valid()) return files::last_system_error();
  return WakeEvent(std::move(event));
}

WakeEvent WakeEvent::make() {
  auto made = open();
  return made ? std::move(*made) : WakeEvent(files::UniqueFd());
}

void WakeEvent::set() const {
  if (valid()) (void)::eventfd_write(files::fd_of(handle_), 1);
}

files::StopToken WakeEvent::token() const {
  return files::stop_token_of(handle_.get());
}

void WakeEvent::clear() const {
  eventfd_t count = 0;
  if (valid()) (void)::eventfd_read(files::fd_of(handle_), &count);
}

}  // namespace korvel::platform
