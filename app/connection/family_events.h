#pragma once

// The message handler's arms for the node messages about files, projects, tasks, reports, git,
// agents, agent documents and assets, knowledge and voice. Most become one front-end event whose
// payload holds the message's fields.

#include "protocol/messages.h"

namespace korvel::app::conn {

struct EventLoopEnv;

// Emits the message as its family's event; false when it belongs to no family here.
bool emit_family_event(const ServerMessage& message, const EventLoopEnv& env);

}  // namespace korvel::app::conn
