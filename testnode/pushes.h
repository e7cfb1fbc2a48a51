#pragma once

// --push-stdin: lines of standard input become pushes to every authenticated connection, in
// order. A line is a node message (JSON text with a "type") or a fixture directive
// (binary_output, chunked, raw_text, sleep_ms, close), written as in a fixture; placeholders
// have no request to read and become null. A pushed `{"close": true}` drops the connection, as
// "drop" does; "clean" closes it with a close frame. A line that cannot be read is reported on
// standard error with its number and skipped; blank lines are skipped.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>

#include "testnode/node.h"

namespace korvel::testnode {

// Room for the longest message a node may send, written as one line. Longer lines are reported
// and end the reading.
inline constexpr std::size_t kMaxPushLine = std::size_t{96} << 20;

// Reads until the end of input (or an error), then calls `on_end`.
boost::asio::awaitable<void> push_lines(boost::asio::posix::stream_descriptor& in, TestNode& node,
                                        std::function<void()> on_end);

}  // namespace korvel::testnode
