#include "testnode/session_replies.h"

#include "protocol/node_admin.h"

#include "core/text/utf8.h"
#include "platform/processes.h"
#include "testnode/stamps.h"

namespace korvel::testnode {

namespace {

using C = proto::ClientMessage;
using S = proto::ServerMessage;

template <class V>
Answer reply_with(V message) {
  return reply_message(S{std::move(message)});
}

Answer unknown_session(const json::Uuid& id) {
  return reply_error("session " + json::to_string(id) + " not found");
}

// The input is recorded as the session's output before it is shown, so that it gets its seq.
Delivery output_of(SessionStore& sessions, const json::Uuid& session, std::string_view bytes,
                   Audience audience) {
  const std::uint64_t seq = sessions.append_output(session, bytes, now());
  return Delivery{audience, session,
                  frames::build_output_frame(frames::OutputFrameKind::kOutput, session.bytes, seq,
                                             {frames::bytes_of(bytes)})};
}

// One visitor arm per request about sessions; every other request is not the model's.
class SessionDesk {
 public:
  SessionDesk(SessionStore& sessions, std::set<json::Uuid>& attached)
      : sessions_(sessions), attached_(attached) {}

  std::optional<Answer> operator()(const C::NewSession& request) {
    auto id = random_uuid();
    if (!id) return reply_error(id.error().message);
    return reply_with(S::SessionCreated{sessions_.create(request, *id, now())});
  }

  std::optional<Answer> operator()(const C::AdoptSession& request) {
    if (!platform::process_exists(files::ProcessId(request.pid))) {
      return reply_error("no process with id " + std::to_string(request.pid));
    }
    auto id = random_uuid();
    if (!id) return reply_error(id.error().message);
    std::string dir =
        request.working_dir
            ? *request.working_dir
            : platform::process_working_dir(files::ProcessId(request.pid)).value_or("");
    return reply_with(S::SessionCreated{sessions_.adopt(request, std::move(dir), *id, now())});
  }

  std::optional<Answer> operator()(const C::OpenTerminal& request) {
    auto id = random_uuid();
    if (!id) return reply_error(id.error().message);
    return reply_with(S::TerminalOpened{sessions_.open_terminal(request, *id, now())});
  }

  std::optional<Answer> operator()(const C::ListSessions&) {
    return reply_with(S::SessionList{sessions_.list()});
  }

  std::optional<Answer> operator()(const C::KillSession& request) {
    const json::Uuid& id = request.session_id;
    if (!sessions_.remove(id)) return unknown_session(id);
    Answer answer = reply_with(S::SessionKilled{id});
    // The terminal is gone, so the streams of its other viewers end.
    answer.deliveries.push_back(
        Delivery{Audience::watchers, id, S{S::SessionCompleted{id, std::nullopt}}});
    answer.ended = id;
    return answer;
  }

  std::optional<Answer> operator()(const C::RenameSession& request) {
    proto::SessionInfo* session = sessions_.find(request.session_id);
    if (session == nullptr) return unknown_session(request.session_id);
    session->name = request.name;
    return reply_with(S::SessionUpdated{*session});
  }

  std::optional<Answer> operator()(const C::TagSession& request) {
    proto::SessionInfo* session = sessions_.find(request.session_id);
    if (session == nullptr) return unknown_session(request.session_id);
    session->tags = request.tags;
    return reply_with(S::SessionTagsUpdated{session->id, session->tags});
  }

  std::optional<Answer> operator()(const C::ExportSession& request) {
    const json::Uuid& id = request.session_id;
    if (sessions_.find(id) == nullptr) return unknown_session(id);
    std::string transcript = sessions_.scrollback(id).bytes;
    // Terminal input may be any bytes, but a transcript travels as JSON text.
    if (!is_valid_utf8(transcript)) {
      return reply_error("the output of session " + json::to_string(id) + " is not UTF-8 text");
    }
    return reply_with(
        S::SessionExport{id, "session-" + json::to_string(id) + ".txt", std::move(transcript)});
  }

  std::optional<Answer> operator()(const C::Attach& request) {
    proto::SessionInfo* session = sessions_.find(request.session_id);
    if (session == nullptr) return unknown_session(request.session_id);
    if (attached_.insert(session->id).second) ++session->attached_clients;
    Answer answer = reply_with(S::Attached{session->id});
    const SessionStore::Scrollback scrollback = sessions_.scrollback(session->id);
    if (!scrollback.bytes.empty()) {
      answer.deliveries.push_back(Delivery{
          Audience::requester, session->id,
          frames::build_output_frame(frames::OutputFrameKind::kOutput, session->id.bytes,
                                     scrollback.seq, {frames::bytes_of(scrollback.bytes)})});
    }
    return answer;
  }

  std::optional<Answer> operator()(const C::Detach& request) {
    proto::SessionInfo* session = sessions_.find(request.session_id);
    if (session == nullptr) return unknown_session(request.session_id);
    if (attached_.erase(session->id) != 0) --session->attached_clients;
    return reply_with(S::Detached{session->id});
  }

  std::optional<Answer> operator()(const C::SendInput& request) {
    const json::Uuid& id = request.session_id;
    if (sessions_.find(id) == nullptr) return unknown_session(id);
    Answer answer;
    answer.deliveries.push_back(
        output_of(sessions_, id, request.input, Audience::watchers_and_requester));
    answer.deliveries.push_back(Delivery{Audience::requester, id, S{S::SessionCompleted{id, 0}}});
    return answer;
  }

  std::optional<Answer> operator()(const C::SendPtyInput& request) {
    if (sessions_.find(request.session_id) == nullptr) return unknown_session(request.session_id);
    const std::string_view bytes(reinterpret_cast<const char*>(request.data.data()),
                                 request.data.size());
    return answer_terminal_input(sessions_, request.session_id, bytes);
  }

  template <class Other>
  std::optional<Answer> operator()(const Other&) {
    return std::nullopt;
  }

 private:
  SessionStore& sessions_;
  std::set<json::Uuid>& attached_;
};

}  // namespace

std::optional<Answer> answer_session_request(SessionStore& sessions, std::set<json::Uuid>& attached,
                                             const proto::ClientMessage& request) {
  return proto::visit(SessionDesk(sessions, attached), request);
}

Answer answer_terminal_input(SessionStore& sessions, const json::Uuid& session,
                             std::string_view bytes) {
  if (sessions.find(session) == nullptr) return {};
  Answer answer;
  answer.deliveries.push_back(output_of(sessions, session, bytes, Audience::watchers));
  return answer;
}

}  // namespace korvel::testnode
