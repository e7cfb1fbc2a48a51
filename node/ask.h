#pragma once

// The typed ask: one request and its one reply, handed back as that reply's message. Where the
// request is asked from decides how it is sent and waited for, through that place's `ask_node`
// (found beside the place's type):
// - a node connection, with the stream the notices met on the way are printed on (none: they are
//   dropped) and the deadline of the whole wait;
// - the command line's connected context: notices printed, the run's reply deadline unless a
//   deadline is given, the node's `error` failing with "error: {message}";
// - a tool's endpoint: the call's connection, every other message dropped, the reply deadline,
//   the node's `error` failing with its message alone.
// Everywhere `unsupported_request` fails with "error: {message}".
//
// A request whose declaration pairs its reply by the id both carry is asked with that id (a fresh
// one filled in when the request has none): the wait takes only its own reply or refusal, and a
// refusal comes back as the error of the answer, its text for the caller to word.
//
// The request is taken by reference to the caller's named object: GCC 12 mishandles temporaries
// and by-value class parameters around co_await. The options (a stream pointer, a deadline) are
// small values, taken as the waits below take them.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result/result.h"
#include "core/secure_random.h"
#include "node/request.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/replies.h"

namespace korvel::node {

// The reply of kind `Reply` out of the answer of a wait that accepted no other kind: for the
// waits that handle a node's refusals of their own before they hand the reply on.
template <class Reply>
Result<Reply> reply_of(Result<ServerMessage>&& answer) {
  if (!answer) return std::move(answer).error();
  return std::move(answer->template get<Reply>());
}

template <class Reply, class Context, class... Options>
boost::asio::awaitable<Result<Reply>> ask(Context& context, const ClientMessage& request,
                                          Options... options) {
  const Accepts accepts = holds<Reply>;
  auto answer = co_await ask_node(context, request, accepts, options...);
  co_return reply_of<Reply>(std::move(answer));
}

// A request whose declaration names its one reply, found by its kind, and no refusal: it is
// asked by itself, its reply taken from the declaration (`ask(context, fields)`).
template <class Request>
concept NamesOneReply =
    proto::DeclaresReply<Request> && proto::ReplyOf<Request>::match ==
    proto::ReplyMatch::by_tag&&
        std::is_same_v<typename proto::ReplyOf<Request>::replies,
                       proto::MessageList<typename proto::ReplyOf<Request>::type>>&&
            std::is_same_v<typename proto::ReplyOf<Request>::refusals, proto::MessageList<>>;

// What asking such a request gives: its declared reply, or the wait's failure.
template <class Request>
using Asked = boost::asio::awaitable<Result<typename proto::ReplyOf<Request>::type>>;

template <NamesOneReply Request, class Context, class... Options>
Asked<Request> ask(Context& context, const Request& request, Options... options) {
  const ClientMessage message{request};
  co_return co_await ask<typename proto::ReplyOf<Request>::type>(context, message, options...);
}

// The text of a node's refusal of a request.
struct Refusal {
  std::string message;
};

// A request whose declaration names its one reply, paired with it (and with its refusals) by the
// id both carry.
template <class Request>
concept PairsOneReplyById =
    proto::DeclaresReply<Request> && proto::ReplyOf<Request>::match ==
    proto::ReplyMatch::by_id&&
        std::is_same_v<typename proto::ReplyOf<Request>::replies,
                       proto::MessageList<typename proto::ReplyOf<Request>::type>>;

// What asking such a request gives: the wait's failure, or its reply or its refusal.
template <class Request>
using AskedById =
    boost::asio::awaitable<Result<Result<typename proto::ReplyOf<Request>::type, Refusal>>>;

inline void fill_request_id(std::string& id) {
  if (id.empty()) id = crypto::random_uuid_text();
}

inline void fill_request_id(json::Uuid& id) {
  if (id == json::Uuid{}) id = json::Uuid{crypto::random_uuid_bytes()};
}

// The refusal of the request carrying `id` that `message` holds, if it holds one.
template <class Declared, class... Refusals, class Id>
std::optional<Refusal> refusal_of(const ServerMessage& message, const Id& id,
                                  proto::MessageList<Refusals...>) {
  std::optional<Refusal> found;
  (
      [&] {
        const auto* refused = message.template get_if<Refusals>();
        if (!found && refused != nullptr && Declared::id(*refused) == id) {
          found = Refusal{refused->message};
        }
      }(),
      ...);
  return found;
}

template <PairsOneReplyById Request, class Context, class... Options>
AskedById<Request> ask(Context& context, Request& request, Options... options) {
  using Declared = proto::ReplyOf<Request>;
  using Reply = typename Declared::type;
  auto& id = Declared::id(request);
  fill_request_id(id);
  const ClientMessage message{request};
  const Accepts accepts = [&id](const ServerMessage& m) {
    if (const auto* reply = m.template get_if<Reply>()) return Declared::id(*reply) == id;
    return refusal_of<Declared>(m, id, typename Declared::refusals{}).has_value();
  };
  auto answer = co_await ask_node(context, message, accepts, options...);
  if (!answer) co_return std::move(answer).error();
  if (auto refused = refusal_of<Declared>(*answer, id, typename Declared::refusals{})) {
    co_return Result<Reply, Refusal>(std::move(*refused));
  }
  co_return Result<Reply, Refusal>(std::move(answer->template get<Reply>()));
}

}  // namespace korvel::node
