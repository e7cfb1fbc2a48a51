#include "app/waits/scope_stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "core/files/handle_linux.h"

namespace korvel::app {

void ScopeStop::Shared::request() {
  requested = true;
  const std::uint64_t one = 1;
  if (fd.valid()) (void)!::write(fd_of(fd), &one, sizeof one);
}

ScopeStop::ScopeStop(WaitScope& scope) : shared_(std::make_shared<Shared>()) {
  shared_->fd = files::own_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  watch_ = scope.on_end([shared = shared_] { shared->request(); });
}

}  // namespace korvel::app
