#pragma once

// What the commands that hand one request to the node share: the send and its answer, and the
// checks of identifiers the front end passes as text. A UUID fault is the parser's description
// without its "UUID parsing failed: " lead, so that each command can put its own label first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/call.h"
#include "app/state/pending_replies.h"
#include "core/result/result.h"
#include "core/secure_random.h"
#include "protocol/codec/json_io.h"
#include "protocol/codec/types.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/replies.h"

namespace korvel::app {

class ConnectionSlot;
struct NodeConnection;

// Queues the request on the command's connection's normal lane, waiting for room there: null once
// queued, else the send's text.
Answer send_request(WaitingCommand& context, const proto::ClientMessage& message);

// The UUID parser's description of what is wrong with `text` (empty when it reads).
std::string uuid_fault(std::string_view text);

// The text as a UUID; otherwise `label` followed by the fault.
Result<json::Uuid> parse_labelled_uuid(std::string_view text, std::string_view label);
// The same with the fault alone ("invalid length: found 3").
Result<json::Uuid> read_uuid(std::string_view text);

// Each text as a UUID, in order; the first that is none gives `label` and its fault.
Result<std::vector<json::Uuid>> parse_labelled_uuids(const std::vector<std::string>& texts,
                                                     std::string_view label);

// Parses `text` as a UUID (a fault gives `label` and the fault) and sends the request that
// `build` makes of it.
template <class Build>
Answer send_with_uuid(WaitingCommand& context, std::string_view text, std::string_view label,
                      Build build) {
  auto id = parse_labelled_uuid(text, label);
  if (!id) return Answer::error(std::move(id.error().message));
  return send_request(context, proto::ClientMessage{build(*id)});
}

// Absent or empty: no node. Otherwise a UUID, else "invalid node_id: " and the fault.
Result<std::optional<json::Uuid>> parse_optional_node_id(const std::optional<std::string>& text);

inline constexpr std::size_t kMaxUploadChunkBytes = 8 * 1024 * 1024;

// A window of an upload as the front end gives it: strict Base64, at most 8 MiB decoded.
Result<codec::Bytes> upload_window(std::string_view base64);

// Absent, empty or only white space counts as absent; any other text is kept as it is.
std::optional<std::string> unless_blank(const std::optional<std::string>& text);

// Queues the request (its JSON text) on `connection` and waits for the reply the command
// declared, under `key`, among the connection's replies: the reply, or the error the wait ended
// with. The wait belongs to `scope` and to the connection's scope, and ends with either.
DeclaredReply await_reply_on(WaitingCommandScope& scope, const NodeConnection& connection,
                             const ReplyDeclaration& declared, ReplyKey key,
                             std::string message_json, const PendingReplies::Accepts& accepts = {});

// Whether a reply is about the request's subject, as the request declares it: the test a wait for
// `message`'s answer keeps, so that an answer about another subject is passed over.
PendingReplies::Accepts answer_subject(const proto::ClientMessage& message);

// The same on the connection the command holds (ConnectionSlot::held), for a node message: the
// node's message, or the error the wait ended with ("not connected to daemon" without a
// connection). The second form is for a
// waiting command's helpers that are handed the owners; the scope it asks for is the command's.
DeclaredMessage await_reply(WaitingCommand& context, const ReplyDeclaration& declared, ReplyKey key,
                            const proto::ClientMessage& message);
DeclaredMessage await_reply(WaitingCommandScope& scope, const ConnectionSlot& connection,
                            const ReplyDeclaration& declared, ReplyKey key,
                            const proto::ClientMessage& message);

// A pause between the command's tries, over once its scope or its connection ends.
void pause_on_connection(WaitingCommand& context, TaskClock::duration pause);

// Gives a request whose reply finds it by a text id a fresh id, and answers it: the key its wait
// is found under.
template <class Request>
requires(proto::ReplyOf<Request>::match == proto::ReplyMatch::by_id) std::string
    fresh_request_id(Request& request) {
  std::string& id = proto::ReplyOf<Request>::id(request);
  id = crypto::random_uuid_text();
  return id;
}

// The JSON text of an answer value (the shell's plugins answer with it too).
Answer json_answer(const json::Value& value);

// A field of a reply as a JSON value (a record's keys sorted).
template <class T>
json::Value reply_value(const T& field) {
  using codec::to_json_value;
  return to_json_value(field);
}

}  // namespace korvel::app
