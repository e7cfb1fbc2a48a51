/*
 * Sends a request when given one, then waits for its answer under one timeout. The ask_node
 * overloads all end in wait_for_answer, which builds the test for wait_for_message, loops while
 * parts of a stream arrive, and settles what a node's error becomes. Whether a notice stream was
 * given decides both where notices go and how failures are worded.
 */
#include "node/request.h"
#include "core/result/result_try.h"

#include <ostream>

namespace korvel::node {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

asio::awaitable<Result<ServerMessage>> wait_for_answer(NodeConnection& node,
                                                       const ClientMessage* request,
                                                       const Accepts& accepts, const Stream* stream,
                                                       std::ostream* notices_on,
                                                       std::chrono::milliseconds timeout,
                                                       NodeErrors node_errors) {
  // The deadline is set only once the send has completed: with a timeout of 5 s, a send that takes
  // 2 s still leaves 5 s for the reply.
  if (request != nullptr) {
    KORVEL_CO_TRY(co_await node.send(*request));
  }
  // One deadline for the whole wait: nothing of a stream moves it.
  const Deadline deadline = Deadline::after(timeout);
  const bool loud = notices_on != nullptr;
  // wait_for_message takes a stream by reference even for a quiet wait; one without a buffer
  // discards what is written to it.
  std::ostream nowhere(nullptr);
  const AcceptsText test = [&accepts, stream](const NodeMessage& m) {
    return accepts(m.message) || (stream != nullptr && stream->is_part(m.message));
  };
  for (;;) {
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await wait_for_message(node, test, loud ? Notices::print : Notices::drop,
                                              loud ? *notices_on : nowhere, deadline,
                                              loud ? LimitWording::words : LimitWording::seconds));
    // The test lets parts and replies through alike, so accepts is asked again here; a message
    // that matches both is the reply and is not read as a part.
    if (stream != nullptr && !accepts(reply.message) && !holds<M::Error>(reply.message)) {
      stream->read(reply.message);
      continue;
    }
    // With NodeErrors::answer an Error leaves as an ordinary reply. An unsupported_request has
    // already failed inside wait_for_message by now, unless accepts took it.
    if (node_errors == NodeErrors::fail) {
      // Moved, not copied: a node's error text can be as long as a message may be.
      if (auto* error = reply.message.get_if<M::Error>()) {
        if (loud) co_return node_error(error->message);
        co_return Error{NodeFailure::refused_as_said, std::move(error->message)};
      }
    }
    co_return std::move(reply.message);
  }
}

}  // namespace

asio::awaitable<Result<ServerMessage>> ask_node(NodeConnection& node, const ClientMessage* request,
                                                const Accepts& accepts, std::ostream* notices_on,
                                                std::chrono::milliseconds timeout,
                                                NodeErrors node_errors) {
  co_return co_await wait_for_answer(node, request, accepts, nullptr, notices_on, timeout,
                                     node_errors);
}

asio::awaitable<Result<ServerMessage>> ask_node(NodeConnection& node, const ClientMessage& request,
                                                const Accepts& accepts, std::ostream* notices_on,
                                                std::chrono::milliseconds timeout,
                                                NodeErrors node_errors) {
  co_return co_await ask_node(node, &request, accepts, notices_on, timeout, node_errors);
}

// A null stream makes this the plain wait; a node's error fails it either way.
asio::awaitable<Result<ServerMessage>> ask_node(NodeConnection& node, const ClientMessage& request,
                                                const Accepts& accepts, const Stream* stream,
                                                std::ostream* notices_on,
                                                std::chrono::milliseconds timeout) {
  co_return co_await wait_for_answer(node, &request, accepts, stream, notices_on, timeout,
                                     NodeErrors::fail);
}

}  // namespace korvel::node
