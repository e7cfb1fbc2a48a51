#include "platform/wake_event.h"

#include <sys/eventfd.h>

#include "core/files/handle_linux.h"

namespace korvel::platform {

WakeEvent WakeEvent::make() {
  return WakeEvent(files::own_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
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
