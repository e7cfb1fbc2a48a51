#pragma once

// The two ends of one awaited answer: the outcome a waiter receives (the reply, or the text it
// fails with) and the sender that delivers it; the pending replies (pending_replies.h) keep
// senders by key, as the node client's table takes its waiters (`SenderWaiter`).

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result/result.h"
#include "protocol/json/value.h"
#include "protocol/node_error_words.h"

namespace korvel::app {

// How a wait for the node's reply ended without one.
enum class ReplyErrorKind {
  timed_out,        // its limit passed
  connection_lost,  // the connection went away
  closed,           // its sender went away unanswered, or a reply of another kind came
  refused,          // the node refused the request
  ended,            // its scope ended, or it got no turn
};

// Why a wait for the node's reply failed: its kind (for the node's refusal, what the node's words
// were told to mean where they were read) beside the words it is reported with.
struct ReplyError {
  ReplyErrorKind kind;
  std::string words;
  protocol::NodeRefusalKind refusal = protocol::NodeRefusalKind::plain;

  bool refused_as(protocol::NodeRefusalKind what) const {
    return kind == ReplyErrorKind::refused && refusal == what;
  }
};

// The one answer a waiter receives: the reply, or the error it fails with (its text by default).
template <class T, class E = std::string>
using ReplyOutcome = Result<T, E>;
template <class T, class E = std::string>
using ReplySender = std::function<void(ReplyOutcome<T, E>)>;
using WaiterOutcome = ReplyOutcome<json::Value>;
using WaiterSender = ReplySender<json::Value>;

// A sender as a waiter of the node client's pending replies: completing or failing it delivers
// the outcome; dropping it unused ends its wait as closed.
// With a `ReplyError`, failing it is the connection's loss and a refusal is the node's.
template <class T, class E = std::string>
struct SenderWaiter {
  // Not explicit: the table takes a sender as it is.
  SenderWaiter(ReplySender<T, E> sender) : send(std::move(sender)) {}
  void complete(T reply) { send(ReplyOutcome<T, E>(std::move(reply))); }
  void fail(std::string text) {
    if constexpr (std::is_same_v<E, ReplyError>) {
      send(ReplyOutcome<T, E>(ReplyError{ReplyErrorKind::connection_lost, std::move(text)}));
    } else {
      send(ReplyOutcome<T, E>(std::move(text)));
    }
  }
  void refused(std::string text,
               protocol::NodeRefusalKind kind) requires std::is_same_v<E, ReplyError> {
    send(ReplyOutcome<T, E>(ReplyError{ReplyErrorKind::refused, std::move(text), kind}));
  }
  ReplySender<T, E> send;
};

}  // namespace korvel::app
