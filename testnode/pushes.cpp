#include "testnode/pushes.h"
#include "core/asio_helpers.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <string>

namespace korvel::testnode {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> push_line(TestNode& node, std::string_view line, std::size_t number) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  if (line.find_first_not_of(" \t") == std::string_view::npos) co_return;
  auto reply = parse_reply_line(line);
  if (!reply) {
    std::fprintf(stderr, "korvel-testnode: push line %zu: %s\n", number,
                 reply.error().full_text().c_str());
    co_return;
  }
  co_await node.push(*reply);
}

}  // namespace

asio::awaitable<void> push_lines(asio::posix::stream_descriptor& in, TestNode& node,
                                 std::function<void()> on_end) {
  std::string buffer;
  std::size_t number = 0;
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(in, asio::dynamic_buffer(buffer, kMaxPushLine),
                                                   '\n', kNoThrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (ec == asio::error::not_found) {
        std::fprintf(stderr, "korvel-testnode: push line %zu is longer than %zu bytes\n",
                     number + 1, kMaxPushLine);
      } else if (!buffer.empty()) {
        // The last line may end without a line break.
        co_await push_line(node, buffer, ++number);
      }
      break;
    }
    const std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    co_await push_line(node, line, ++number);
  }
  on_end();
}

}  // namespace korvel::testnode
