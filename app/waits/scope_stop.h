#pragma once

// The end of a scope as something a blocking call can watch: a descriptor that becomes readable,
// and a flag that is set, once the scope ends (at once when it had ended already). Another
// program's run watches the descriptor; a loop that polls a library watches the flag.

#include <atomic>
#include <memory>

#include "app/waits/wait_scope.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error.h"

namespace korvel::app {

class ScopeStop {
 public:
  explicit ScopeStop(WaitScope& scope);
  ScopeStop(const ScopeStop&) = delete;
  ScopeStop& operator=(const ScopeStop&) = delete;

  // Readable once the scope has ended; -1 when no descriptor could be had (then only the flag
  // tells).
  int fd() const { return fd_of(shared_->fd); }
  const std::atomic<bool>& requested() const { return shared_->requested; }

 private:
  struct Shared {
    files::UniqueFd fd;
    std::atomic<bool> requested{false};
    void request();
  };
  // Shared with the scope's callback, which may still be under way once the watch is dropped.
  std::shared_ptr<Shared> shared_;
  WaitScope::Watch watch_;
};

}  // namespace korvel::app
