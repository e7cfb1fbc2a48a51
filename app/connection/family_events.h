#pragma once

// The message handler's arms for the node messages about files, projects, tasks, reports, git,
// agents, agent documents and assets, knowledge and voice. Most become one front-end event whose
// payload holds the message's fields; replies that a waiting command asked for are handed to
// that command instead.

#include "app/state/file_chunk.h"
#include "protocol/messages.h"

namespace korvel::app {
class AppState;
}

namespace korvel::app::conn {

struct EventLoopEnv;

// Hands a reply to the command waiting for it (file windows, archives, git history) and says
// whether the message was such a reply; those emit no event. Project changes complete their
// command's wait here too but still go on to their event, and the node's "error" fails every
// project change that waits.
bool complete_waiting_command(ServerMessage& message, const EventLoopEnv& env);

// The same for the reply of a file's window whose bytes were decoded apart from the message (see
// window_reply.h); false for any other message.
bool complete_window_reply(ServerMessage& message, WindowBytes bytes, AppState& state);

// Emits the message as its family's event; false when it belongs to no family here.
bool emit_family_event(const ServerMessage& message, const EventLoopEnv& env);

}  // namespace korvel::app::conn
