#pragma once

// The two ends of one awaited answer: the outcome a waiter receives (the reply, or the text it
// fails with) and the sender that delivers it; the pending replies (pending_replies.h) keep
// senders by key, as the node client's table takes its waiters (`SenderWaiter`).

#include <functional>
#include <string>
#include <utility>

#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

// The one answer a waiter receives: the reply, or the text it fails with.
template <class T>
using ReplyOutcome = Result<T, std::string>;
template <class T>
using ReplySender = std::function<void(ReplyOutcome<T>)>;
using WaiterOutcome = ReplyOutcome<json::Value>;
using WaiterSender = ReplySender<json::Value>;

// A sender as a waiter of the node client's pending replies: completing or failing it delivers
// the outcome; dropping it unused ends its wait as closed.
template <class T>
struct SenderWaiter {
  // Not explicit: the table takes a sender as it is.
  SenderWaiter(ReplySender<T> sender) : send(std::move(sender)) {}
  void complete(T reply) { send(ReplyOutcome<T>(std::move(reply))); }
  void fail(std::string text) { send(ReplyOutcome<T>(std::move(text))); }
  ReplySender<T> send;
};

}  // namespace korvel::app
