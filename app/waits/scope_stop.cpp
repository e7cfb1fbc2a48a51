/*
 * Relays a scope's end to blocking calls, flag before event, so a woken watcher finds requested()
 * true.
 */
#include "app/waits/scope_stop.h"

namespace korvel::app {

void ScopeStop::Shared::request() {
  requested = true;
  event.set();
}

ScopeStop::ScopeStop(WaitScope& scope) : shared_(std::make_shared<Shared>()) {
  watch_ = scope.on_end([shared = shared_] { shared->request(); });
}

}  // namespace korvel::app
