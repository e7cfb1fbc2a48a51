#pragma once

// The sign of life of a stream that waits for the node alone (the output stream of `attach`,
// `send` and `open`). A message read and a pong are signs of life. After kPingAfter without one
// the stream pings the node, and again every kPingAfter; after kSilenceLimit without one the
// connection is taken as lost: it is closed, which ends the stream's read, and the stream ends
// with silence_error(). So a node whose host vanished (no FIN, no RST) ends the stream within
// kSilenceLimit and a tick.
//
// The watch ticks on the steady clock, each tick a second from the end of the last: a tick that
// comes more than a tick late means that this program was not running meanwhile (frozen,
// asleep), and the node is given the whole limit again from there.

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "core/result/result.h"
#include "node/node_connection.h"

namespace korvel::node {

class SilenceWatch {
 public:
  static constexpr std::chrono::seconds kPingAfter{10};
  static constexpr std::chrono::seconds kSilenceLimit{40};
  static constexpr std::chrono::seconds kTick{1};

  explicit SilenceWatch(NodeConnection& node);
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;
  ~SilenceWatch();

  // The deadline of the stream's reads: none of their own, since the watch closes the connection
  // at the limit, which ends the read, while a read given a deadline would end an idle stream
  // whose node still answers its pings.
  static Deadline read_deadline() { return Deadline::none(); }
  // A message came from the node.
  void note_message();
  // The limit passed without a sign of life: the connection is closed.
  bool silent() const;
  // "the node has sent nothing for 40 seconds, not even an answer to a ping: the connection is
  // taken as lost".
  static Error silence_error();

  struct Shared;

 private:
  void arm();
  std::shared_ptr<Shared> shared_;
  boost::asio::steady_timer timer_;
};

}  // namespace korvel::node
