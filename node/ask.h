#pragma once

// The typed ask: one request and its answer, handed back as the answer's message. Where the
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
// A request that declares its answer is asked by itself (`ask(context, request)`), and the wait
// takes only what its declaration names: its reply (or, where several messages may answer it,
// the one that came), or its refusal, which comes back as the error of the answer, its text for
// the caller to word. A request paired by the id it and its answers carry is asked with that id;
// a "request_id" is the sender's own, and a fresh one is filled in when it has none.
//
// The request is taken by reference to the caller's named object: GCC 12 mishandles temporaries
// and by-value class parameters around co_await. The options (a stream pointer, a deadline) are
// small values, taken as the waits below take them.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <ostream>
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

// The text of a node's refusal of a request.
struct Refusal {
  std::string message;
};

// A request whose declaration names its one reply, found by its kind, and no refusal: asking it
// gives that reply or the wait's failure, nothing to tell apart.
template <class Request>
concept NamesOneReply =
    proto::DeclaresReply<Request> && proto::ReplyOf<Request>::match ==
    proto::ReplyMatch::by_tag&&
        std::is_same_v<typename proto::ReplyOf<Request>::replies,
                       proto::MessageList<typename proto::ReplyOf<Request>::type>>&&
            std::is_same_v<typename proto::ReplyOf<Request>::refusals, proto::MessageList<>>;

// What answers a request as its declaration says: its one reply's message, or the node message
// that came where several may answer it (the caller tells them apart).
template <class Request>
using DeclaredAnswer =
    std::conditional_t<std::is_same_v<typename proto::ReplyOf<Request>::replies,
                                      proto::MessageList<typename proto::ReplyOf<Request>::type>>,
                       typename proto::ReplyOf<Request>::type, ServerMessage>;

// What asking a request gives: the wait's failure, or its answer; where the request may be
// refused, the answer or the refusal.
template <class Request>
using AnswerOrRefusal = std::conditional_t<
    std::is_same_v<typename proto::ReplyOf<Request>::refusals, proto::MessageList<>>,
    DeclaredAnswer<Request>, Result<DeclaredAnswer<Request>, Refusal>>;

template <class Request>
using Asked = boost::asio::awaitable<Result<AnswerOrRefusal<Request>>>;

inline void fill_request_id(std::string& id) {
  if (id.empty()) id = crypto::random_uuid_text();
}

inline void fill_request_id(json::Uuid& id) {
  if (id == json::Uuid{}) id = json::Uuid{crypto::random_uuid_bytes()};
}

// Stands for the id of a request whose answers are found by their kind alone.
struct FoundByKind {};

template <class Declared, class Message, class Id>
bool carries_id(const Message& held, const Id& id) {
  if constexpr (std::is_same_v<Id, FoundByKind>) {
    return true;
  } else {
    return Declared::id(held) == id;
  }
}

// True when `message` is one of `Messages` and, for a request paired by id, carries `id`.
template <class Declared, class Id, class... Messages>
bool is_one_of(const ServerMessage& message, const Id& id, proto::MessageList<Messages...>) {
  const auto carries = [&](const auto* held) {
    return held != nullptr && carries_id<Declared>(*held, id);
  };
  return (carries(message.template get_if<Messages>()) || ...);
}

// The refusal of the request that `message` holds, if it holds one.
template <class Declared, class Id, class... Refusals>
std::optional<Refusal> refusal_of(const ServerMessage& message, const Id& id,
                                  proto::MessageList<Refusals...>) {
  std::optional<Refusal> found;
  [[maybe_unused]] const auto take = [&](const auto* refused) {
    if (!found && refused != nullptr && carries_id<Declared>(*refused, id)) {
      found = Refusal{refused->message};
    }
  };
  (take(message.template get_if<Refusals>()), ...);
  return found;
}

// The answer a wait that accepted only a request's answers took.
template <class Request>
DeclaredAnswer<Request> answer_of(ServerMessage&& message) {
  if constexpr (std::is_same_v<DeclaredAnswer<Request>, ServerMessage>) {
    return std::move(message);
  } else {
    return std::move(message.template get<DeclaredAnswer<Request>>());
  }
}

// The test of a wait for the answers `request` declares, for a wait that reads a stream of them
// (several replies until a last one) itself.
template <class Request>
requires proto::DeclaresReply<Request> Accepts declared_answers(const Request& request) {
  using Declared = proto::ReplyOf<Request>;
  const auto test = [](const ServerMessage& m, const auto& id) {
    return is_one_of<Declared>(m, id, typename Declared::replies{}) ||
           refusal_of<Declared>(m, id, typename Declared::refusals{}).has_value();
  };
  if constexpr (Declared::match == proto::ReplyMatch::by_id) {
    return [test, id = Declared::id(request)](const ServerMessage& m) { return test(m, id); };
  } else {
    return [test](const ServerMessage& m) { return test(m, FoundByKind{}); };
  }
}

// Asks a request its declaration answers, with `id` the pairing id it was sent with.
template <class Request, class Context, class Id, class... Options>
Asked<Request> ask_declared(Context& context, const ClientMessage& message, const Id& id,
                            Options... options) {
  using Declared = proto::ReplyOf<Request>;
  using Refusals = typename Declared::refusals;
  const Accepts accepts = [&id](const ServerMessage& m) {
    return is_one_of<Declared>(m, id, typename Declared::replies{}) ||
           refusal_of<Declared>(m, id, Refusals{}).has_value();
  };
  auto answer = co_await ask_node(context, message, accepts, options...);
  if (!answer) co_return std::move(answer).error();
  if constexpr (std::is_same_v<Refusals, proto::MessageList<>>) {
    co_return answer_of<Request>(std::move(*answer));
  } else {
    using Answer = Result<DeclaredAnswer<Request>, Refusal>;
    if (auto refused = refusal_of<Declared>(*answer, id, Refusals{})) {
      co_return Answer(std::move(*refused));
    }
    co_return Answer(answer_of<Request>(std::move(*answer)));
  }
}

// A request whose answers are found by their kind: asked as it stands.
template <class Request, class Context, class... Options>
requires proto::DeclaresReply<Request> &&
    (proto::ReplyOf<Request>::match ==
     proto::ReplyMatch::by_tag) Asked<Request> ask(Context& context, const Request& request,
                                                   Options... options) {
  const ClientMessage message{request};
  co_return co_await ask_declared<Request>(context, message, FoundByKind{}, options...);
}

// A request whose answers carry its id: a fresh one is filled in when it has none, and the wait
// takes only the answers that carry it.
template <class Request, class Context, class... Options>
requires proto::DeclaresReply<Request> &&
    (proto::ReplyOf<Request>::match ==
     proto::ReplyMatch::by_id) Asked<Request> ask(Context& context, Request& request,
                                                  Options... options) {
  using Declared = proto::ReplyOf<Request>;
  auto& id = Declared::id(request);
  // Only an id of the sender's choosing is filled in; any other names what the request is about.
  if constexpr (Declared::id_field == std::string_view("request_id")) fill_request_id(id);
  const ClientMessage message{request};
  co_return co_await ask_declared<Request>(context, message, id, options...);
}

// What asking a request over a node connection gives where the node's `error` is a refusal too:
// the wait's failure, or the answer or the text of a refusal.
template <class Request>
using AskedOrRefused = boost::asio::awaitable<Result<Result<DeclaredAnswer<Request>, Refusal>>>;

// Asks a request over a node connection, with `id` the pairing id it was sent with, the node's
// `error` handed back as a refusal.
template <class Request, class Id>
AskedOrRefused<Request> ask_declared_or_refused(NodeConnection& node, const ClientMessage& message,
                                                const Id& id, std::ostream* notices_on,
                                                std::chrono::milliseconds timeout) {
  using Declared = proto::ReplyOf<Request>;
  using Answer = Result<DeclaredAnswer<Request>, Refusal>;
  const Accepts accepts = [&id](const ServerMessage& m) {
    return is_one_of<Declared>(m, id, typename Declared::replies{}) ||
           refusal_of<Declared>(m, id, typename Declared::refusals{}).has_value();
  };
  auto answer = co_await ask_node(node, &message, accepts, notices_on, timeout, NodeErrors::answer);
  if (!answer) co_return std::move(answer).error();
  if (auto* error = answer->template get_if<ServerMessage::Error>()) {
    co_return Answer(Refusal{std::move(error->message)});
  }
  if (auto refused = refusal_of<Declared>(*answer, id, typename Declared::refusals{})) {
    co_return Answer(std::move(*refused));
  }
  co_return Answer(answer_of<Request>(std::move(*answer)));
}

// As ask(), over a node connection (its notices on `notices_on`, none to drop them, within
// `timeout`), the node's `error` handed back as a refusal beside the declared ones, for the caller
// to word.
template <class Request>
requires proto::DeclaresReply<Request> &&
    (proto::ReplyOf<Request>::match == proto::ReplyMatch::by_tag)
        AskedOrRefused<Request> ask_or_refused(NodeConnection& node, const Request& request,
                                               std::ostream* notices_on,
                                               std::chrono::milliseconds timeout) {
  const ClientMessage message{request};
  co_return co_await ask_declared_or_refused<Request>(node, message, FoundByKind{}, notices_on,
                                                      timeout);
}

template <class Request>
requires proto::DeclaresReply<Request> &&
    (proto::ReplyOf<Request>::match == proto::ReplyMatch::by_id)
        AskedOrRefused<Request> ask_or_refused(NodeConnection& node, Request& request,
                                               std::ostream* notices_on,
                                               std::chrono::milliseconds timeout) {
  using Declared = proto::ReplyOf<Request>;
  auto& id = Declared::id(request);
  if constexpr (Declared::id_field == std::string_view("request_id")) fill_request_id(id);
  const ClientMessage message{request};
  co_return co_await ask_declared_or_refused<Request>(node, message, id, notices_on, timeout);
}

}  // namespace korvel::node
