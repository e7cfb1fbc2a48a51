#pragma once

// The end of a scope as something a blocking call can watch: a stop token that becomes ready,
// and a flag that is set, once the scope ends (at once when it had ended already). Another
// program's run watches the token; a loop that polls a library watches the flag.

#include <atomic>
#include <memory>

#include "app/waits/wait_scope.h"
#include "core/files/handle.h"
#include "platform/wake_event.h"

namespace korvel::app {

class ScopeStop {
 public:
  explicit ScopeStop(WaitScope& scope);
  ScopeStop(const ScopeStop&) = delete;
  ScopeStop& operator=(const ScopeStop&) = delete;

  // Ready once the scope has ended; one that cannot stop when no handle could be had (then
  // only the flag tells).
  files::StopToken token() const { return shared_->event.token(); }
  const std::atomic<bool>& requested() const { return shared_->requested; }

 private:
  struct Shared {
    platform::WakeEvent event = platform::WakeEvent::make();
    std::atomic<bool> requested{false};
    void request();
  };
  // Shared with the scope's callback, which may still be under way once the watch is dropped.
  std::shared_ptr<Shared> shared_;
  WaitScope::Watch watch_;
};

}  // namespace korvel::app
