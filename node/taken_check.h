#pragma once

// Whether the node has read what a command wrote. A write that fits the socket buffers completes
// whether or not the node ever reads it, so the command writes a ping behind it: the node's pong
// can only come once it has read everything before the ping. Until that pong arrives, the
// connection is closed when the deadline passes, which ends whatever wait is in progress; the
// command then reports that the node did not take its message.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "core/result/result.h"
#include "node/deadline.h"
#include "node/node_connection.h"

namespace korvel::node {

class TakenCheck {
 public:
  // What becomes of the connection once the node has taken the message: kept for further reading
  // (an output stream follows), or closed at once, which ends the wait for the pong.
  enum class AfterTaken { keep_open, close };

  TakenCheck(NodeConnection& node, const Deadline& deadline, AfterTaken after);
  TakenCheck(const TakenCheck&) = delete;
  TakenCheck& operator=(const TakenCheck&) = delete;
  ~TakenCheck();

  // Writes the ping. A node that reads nothing fails it at the deadline at the latest.
  boost::asio::awaitable<Status<>> start();

  bool taken() const;
  // The deadline passed before the pong: the connection is closed.
  bool expired() const;
  // "websocket send error", caused by "the node did not take the message within {limit}".
  Error expired_error() const;

  // Sends the ping and reads (dropping what arrives) until the node has taken the message; fails
  // at the deadline with expired_error(), or with message_closed_untaken_error() when the
  // connection ends before the pong. The connection is closed after.
  static boost::asio::awaitable<Status<>> wait(NodeConnection& node, const Deadline& deadline);

 private:
  struct Shared;
  NodeConnection& node_;
  Deadline deadline_;
  std::shared_ptr<Shared> shared_;
  boost::asio::steady_timer timer_;
};

}  // namespace korvel::node
