#include "app/commands/node_request.h"

#include "protocol/json/uuid_fault.h"

#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/waits/task_wait.h"
#include "app/waits/wait_scope.h"
#include "app/waits/waiting_command_scope.h"
#include "core/text/base64.h"
#include "core/text_trim.h"

namespace korvel::app {
Answer send_request(WaitingCommand& context, const proto::ClientMessage& message) {
  auto sent = context.connection.send(context.scope, write_client_message_json(message));
  if (!sent) return Answer::error(std::move(sent.error().message));
  return Answer::null();
}

std::string uuid_fault(std::string_view text) {
  return json::uuid_fault(text);
}

Result<json::Uuid> parse_labelled_uuid(std::string_view text, std::string_view label) {
  auto parsed = json::parse_uuid(text);
  if (parsed) return *parsed;
  return Error{std::string(label) + uuid_fault(text)};
}

Result<json::Uuid> read_uuid(std::string_view text) {
  return parse_labelled_uuid(text, "");
}

Result<std::vector<json::Uuid>> parse_labelled_uuids(const std::vector<std::string>& texts,
                                                     std::string_view label) {
  std::vector<json::Uuid> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    auto id = parse_labelled_uuid(text, label);
    if (!id) return std::move(id.error());
    ids.push_back(*id);
  }
  return ids;
}

Result<std::optional<json::Uuid>> parse_optional_node_id(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::optional<json::Uuid>{};
  auto id = parse_labelled_uuid(*text, "invalid node_id: ");
  if (!id) return std::move(id.error());
  return std::optional<json::Uuid>(*id);
}

Result<codec::Bytes> upload_window(std::string_view base64) {
  auto data = base64_decode(base64);
  if (!data) return Error{"invalid base64 payload: " + data.error().full_text()};
  if (data->size() > kMaxUploadChunkBytes) {
    return Error{"upload window too large (" + std::to_string(data->size()) + " bytes; max " +
                 std::to_string(kMaxUploadChunkBytes) + ")"};
  }
  return codec::Bytes{std::move(*data)};
}

std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

DeclaredReply await_reply_on(WaitingCommandScope& scope, const NodeConnection& connection,
                             const ReplyDeclaration& declared, ReplyKey key,
                             std::string message_json, const PendingReplies::Accepts& accepts) {
  if (!connection.scope || !connection.send) {
    return ReplyError{ReplyErrorKind::connection_lost, "not connected to daemon"};
  }
  WaitOnConnection waiting(scope, *connection.scope);
  return await_declared_reply(
      connection.scope->replies(), declared, std::move(key),
      [&](TaskClock::time_point deadline) {
        return connection.send(std::move(message_json), deadline, waiting.scope());
      },
      waiting.scope(), accepts, scope.arrival());
}

DeclaredMessage await_reply(WaitingCommandScope& scope, const ConnectionSlot& connection,
                            const ReplyDeclaration& declared, ReplyKey key,
                            const proto::ClientMessage& message) {
  auto current = connection.held(scope);
  if (!current) {
    const ReplyErrorKind kind = current.error().is(WaitFailure::connection_lost)
                                    ? ReplyErrorKind::connection_lost
                                    : ReplyErrorKind::ended;
    return ReplyError{kind, std::move(current.error().message)};
  }
  ReplyDeclaration named = declared;
  named.request_type = client_message_tag_name(message);
  auto reply = await_reply_on(scope, **current, named, std::move(key),
                              write_client_message_json(message), answer_subject(message));
  return declared_message(std::move(reply), declared);
}

void pause_on_connection(WaitingCommand& context, TaskClock::duration pause) {
  auto held = context.connection.held(context.scope);
  if (!held || !(*held)->scope) {
    pause_for(context.scope, pause);
    return;
  }
  WaitOnConnection waiting(context.scope, *(*held)->scope);
  pause_in(waiting.scope(), pause);
}

DeclaredMessage await_reply(WaitingCommand& context, const ReplyDeclaration& declared, ReplyKey key,
                            const proto::ClientMessage& message) {
  return await_reply(context.scope, context.connection, declared, std::move(key), message);
}

}  // namespace korvel::app
