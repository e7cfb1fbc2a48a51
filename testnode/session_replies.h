#pragma once

// How the stand-in node's live model answers the requests about sessions:
//   new_session, adopt_session -> session_created; list_sessions -> session_list;
//   open_terminal -> terminal_opened with a new plain terminal session running its command;
//   kill_session -> session_killed, and session_completed without an exit code to every other
//     connection attached to it;
//   rename_session -> session_updated; tag_session -> session_tags_updated;
//   export_session -> session_export with the session's output so far as its transcript;
//   attach -> attached, then one output frame with the output so far when there is any;
//   detach -> detached;
//   send_input -> the prompt is a turn of the session: its text becomes the session's output,
//     sent to every attached connection and to the sender, then session_completed with exit
//     code 0 to the sender;
//   send_pty_input and Input frames -> the bytes become output to every attached connection;
//   a request naming a session that does not exist -> error "session {id} not found".

#include <optional>
#include <set>
#include <string_view>

#include "protocol/messages.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"
#include "testnode/answer.h"
#include "testnode/sessions.h"

namespace korvel::testnode {

// None when the request is not about sessions. `attached` is the asking connection's sessions.
std::optional<Answer> answer_session_request(SessionStore& sessions, std::set<json::Uuid>& attached,
                                             const proto::ClientMessage& request);

// Bytes typed into a session's terminal. Input frames have no reply form, so input for a session
// that does not exist is dropped (an empty answer).
Answer answer_terminal_input(SessionStore& sessions, const json::Uuid& session,
                             std::string_view bytes);

}  // namespace korvel::testnode
