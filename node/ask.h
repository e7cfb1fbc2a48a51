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
// A request is asked by itself (`ask(context, request)`), and the wait takes only what its
// declaration names: its reply (or, where several messages may answer it, the one that came), or
// its refusal, which comes back as the error of the answer, its text on one line for the caller
// to word. An answer is the request's only when it carries the request's pairing id (where the
// request is paired by id) and names the request's subject (where it names one), as the pairing
// rule says (node/answer_pairing.h): any other is passed over, and the wait goes on to its
// deadline. A "request_id" is the sender's own, and a fresh one is filled in when it has none.
//
// The request is taken by reference to the caller's named object: GCC 12 mishandles temporaries
// and by-value class parameters around co_await. The options (a stream pointer, a deadline) are
// small values, taken as the waits below take them.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result/result.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/terminal_text.h"
#include "node/answer_pairing.h"
#include "node/connection_error.h"
#include "node/request.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/replies.h"

namespace korvel::node {

// The text of a node's refusal of a request, on one line and bounded: a line that quotes it
// keeps it as it is.
struct Refusal {
  OneLineText message;
};

// "error: {text}" for a refusal, worded as `node_error` words the node's error.
inline Error refusal_error(const Refusal& refusal) {
  return Error{NodeFailure::refused, "error: " + refusal.message};
}

// The reply of kind `Reply` out of the answer of a wait that accepted no other kind: for the
// waits that handle a node's refusals of their own before they hand the reply on.
template <class Reply>
Result<Reply> reply_of(Result<ServerMessage>&& answer) {
  if (!answer) return std::move(answer).error();
  return std::move(answer->template get<Reply>());
}

// What answers a request as its declaration says: its one reply's message, or the node message
// that came where several may answer it (the caller tells them apart).
template <class Request>
using DeclaredAnswer =
    std::conditional_t<std::is_same_v<typename proto::ReplyOf<Request>::replies,
                                      proto::MessageList<typename proto::ReplyOf<Request>::type>>,
                       typename proto::ReplyOf<Request>::type, ServerMessage>;

template <class Request>
using AnswerOrRefused = Result<DeclaredAnswer<Request>, Refusal>;

// What asking a request gives: the wait's failure, or its answer; where the request may be
// refused, the answer or the refusal.
template <class Request>
using AnswerOrRefusal = std::conditional_t<
    std::is_same_v<typename proto::ReplyOf<Request>::refusals, proto::MessageList<>>,
    DeclaredAnswer<Request>, AnswerOrRefused<Request>>;

template <class Request>
using Asked = boost::asio::awaitable<Result<AnswerOrRefusal<Request>>>;

// What asking a request over a node connection gives where the node's `error` is a refusal too.
template <class Request>
using AskedOrRefused = boost::asio::awaitable<Result<AnswerOrRefused<Request>>>;

inline void fill_request_id(std::string& id) {
  if (id.empty()) id = crypto::random_uuid_text();
}

inline void fill_request_id(json::Uuid& id) {
  if (id == json::Uuid{}) id = json::Uuid{crypto::random_uuid_bytes()};
}

template <class... Messages>
bool is_one_of(const ServerMessage& message, proto::MessageList<Messages...>) {
  return (message.template holds<Messages>() || ...);
}

// The one refusal unpacking: the answer a wait for `request` took (or the node's `error`, where
// the wait hands it back), as the answer or the refusal's text on one line.
template <class Request>
AnswerOrRefused<Request> unpack_answer(ServerMessage&& message, const Request& request) {
  using Refusals = typename proto::ReplyOf<Request>::refusals;
  std::optional<Refusal> refused;
  const auto take = [&](const auto* held) {
    if (!refused && held != nullptr) refused = Refusal{one_line_text(held->message)};
  };
  take(message.template get_if<ServerMessage::Error>());
  if (!refused && refuses(message, request)) {
    [&]<class... Messages>(proto::MessageList<Messages...>) {
      (take(message.template get_if<Messages>()), ...);
    }(Refusals{});
  }
  if (refused) return std::move(*refused);
  if constexpr (std::is_same_v<DeclaredAnswer<Request>, ServerMessage>) {
    return std::move(message);
  } else {
    return std::move(message.template get<DeclaredAnswer<Request>>());
  }
}

// The answer as asking gives it: where the request declares no refusal, the answer alone.
template <class Request>
Result<AnswerOrRefusal<Request>> asked_answer(AnswerOrRefused<Request>&& unpacked) {
  if constexpr (std::is_same_v<AnswerOrRefusal<Request>, AnswerOrRefused<Request>>) {
    return std::move(unpacked);
  } else {
    return std::move(*unpacked);
  }
}

// The test of a wait for the answers `request` declares, for a wait that reads a stream of them
// (several replies until a last one) itself. It holds a copy of the request.
template <class Request>
requires proto::DeclaresReply<Request> Accepts declared_answers(const Request& request) {
  return [request](const ServerMessage& m) { return answers(m, request); };
}

// The request as it is sent: a pairing id of the sender's own is filled in when it has none (any
// other names what the request is about).
template <class Request>
ClientMessage sent_form(Request& request) {
  using Declared = proto::ReplyOf<std::remove_const_t<Request>>;
  if constexpr (Declared::match == proto::ReplyMatch::by_id) {
    if constexpr (Declared::id_field == std::string_view("request_id")) {
      static_assert(!std::is_const_v<Request>, "the request's id is filled in: pass it non-const");
      fill_request_id(Declared::id(request));
    }
  }
  return ClientMessage{request};
}

// The one ask under the forms below: the request sent as its declaration says, then the first
// answer that pairs with it, unpacked.
template <class Request, class Context, class... Options>
AskedOrRefused<std::remove_const_t<Request>> ask_declared(Context& context, Request& request,
                                                          Options... options) {
  using Plain = std::remove_const_t<Request>;
  const ClientMessage message = sent_form(request);
  const Plain& asked = request;
  const Accepts accepts = [&asked](const ServerMessage& m) { return answers(m, asked); };
  auto answer = co_await ask_node(context, message, accepts, options...);
  if (!answer) co_return std::move(answer).error();
  co_return unpack_answer(std::move(*answer), asked);
}

template <class Request, class Context, class... Options>
requires proto::DeclaresReply<std::remove_const_t<Request>> Asked<std::remove_const_t<Request>> ask(
    Context& context, Request& request, Options... options) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask_declared(context, request, options...));
  co_return asked_answer<std::remove_const_t<Request>>(std::move(answer));
}

// As ask(), over a node connection (its notices on `notices_on`, none to drop them, within
// `timeout`), the node's `error` handed back as a refusal beside the declared ones, for the caller
// to word.
template <class Request>
requires proto::DeclaresReply<std::remove_const_t<Request>>
    AskedOrRefused<std::remove_const_t<Request>> ask_or_refused(NodeConnection& node,
                                                                Request& request,
                                                                std::ostream* notices_on,
                                                                std::chrono::milliseconds timeout) {
  co_return co_await ask_declared(node, request, notices_on, timeout, NodeErrors::answer);
}

// As ask(), over a node connection, for a request whose declaration names the messages of a
// stream that come before its answer: each that is about the request's subject is handed to
// `read` as it comes (any other is passed over), and none of them moves the one deadline of the
// whole wait, `timeout` from the send.
template <class Request>
requires proto::DeclaresReply<std::remove_const_t<Request>> Asked<std::remove_const_t<Request>>
ask_stream(NodeConnection& node, Request& request,
           const std::function<void(const ServerMessage&)>& read, std::ostream* notices_on,
           std::chrono::milliseconds timeout) {
  using Plain = std::remove_const_t<Request>;
  const Plain& asked = request;
  const Stream stream{[&asked](const ServerMessage& m) {
                        return answers_with(m, asked, typename proto::ReplyOf<Plain>::progress{});
                      },
                      read};
  const Stream* reads = &stream;
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer,
                             co_await ask_declared(node, request, reads, notices_on, timeout));
  co_return asked_answer<Plain>(std::move(answer));
}

}  // namespace korvel::node
