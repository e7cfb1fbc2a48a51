// The session bus in a build for Windows: the system has none, and its program no window whose
// toolkit would ask for one, so the link has no connection to make and settles at once.
#include "platform/desktop_session/session_bus_link.h"

namespace korvel::platform {

struct SessionBusLink::Attempt {};

SessionBusLink::SessionBusLink(std::unique_ptr<Attempt> attempt) : attempt_(std::move(attempt)) {}

SessionBusLink::~SessionBusLink() = default;

std::unique_ptr<SessionBusLink> SessionBusLink::begin(Bus) {
  return std::unique_ptr<SessionBusLink>(new SessionBusLink(std::make_unique<Attempt>()));
}

Status<> SessionBusLink::settle() {
  return Unit{};
}

}  // namespace korvel::platform
