// korvel-testnode: the stand-in node daemon. See testnode/node.h for what it answers and
// testnode/fixture.h for scripted replies.

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio_helpers.h"
#include "identity/identity.h"
#include "testnode/access_file.h"
#include "testnode/node.h"
#include "testnode/options.h"
#include "testnode/pushes.h"

namespace {

namespace asio = boost::asio;
using namespace korvel;
using namespace korvel::testnode;

constexpr std::chrono::seconds kRelayRegistrationLimit{5};

int fail(const std::string& text, int status) {
  std::fprintf(stderr, "korvel-testnode: %s\n", text.c_str());
  return status;
}

// Calls `on_end` when standard input reaches its end or fails. A file or /dev/null as standard
// input cannot be polled, but reading it never blocks either, so it simply ends at once.
asio::awaitable<void> watch_stdin(asio::posix::stream_descriptor& in,
                                  std::function<void()> on_end) {
  std::array<char, 4096> buffer{};
  for (;;) {
    auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer), kNoThrow);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) break;
  }
  on_end();
}

asio::awaitable<std::optional<Status<>>> register_tunnel(TestNode& node) {
  co_return co_await node.register_tunnel(kRelayRegistrationLimit);
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  auto options = parse_options(args);
  if (!options) {
    return fail(options.error().full_text() + " (see --help)", 2);
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("korvel-testnode %.*s\n", static_cast<int>(kDaemonVersion.size()),
                kDaemonVersion.data());
    return 0;
  }
  auto config = node_config_from(*options);
  if (!config) return fail(config.error().full_text(), 1);
  const std::string token = config->token;
  const std::string host = config->host;

  asio::io_context io;
  auto node = TestNode::start(io.get_executor(), std::move(*config));
  if (!node) return fail(node.error().full_text(), 1);

  // Written before the first line, so whoever waits for that line finds the file in place.
  if (options->access_file) {
    const AccessFile access{host, node->port(), token, node->identity()};
    if (auto written = write_access_file(*options->access_file, access); !written) {
      return fail(written.error().full_text(), 1);
    }
  }
  // With a relay, the tunnel line waits until the relay has confirmed the registration, so a
  // client that reads it can already reach the node.
  if (node->tunnel_id()) {
    std::optional<Status<>> registered;
    asio::co_spawn(io, register_tunnel(*node),
                   [&](std::exception_ptr e, std::optional<Status<>> r) {
                     if (e) std::rethrow_exception(e);
                     registered = std::move(r);
                     io.stop();
                   });
    io.run();
    io.restart();
    if (!registered || !*registered) {
      return fail(registered ? registered->error().full_text() : "no relay registration", 1);
    }
  }
  // Set before the address is shown: a harness may ask the node to stop as soon as it has read it.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  std::printf("listening on %s\n", node->address().c_str());
  if (const auto key = node->identity()) {
    std::printf("identity %s\n", identity::encode_identity_hex(*key).c_str());
  }
  if (const auto id = node->tunnel_id()) {
    std::printf("tunnel %s\n", identity::encode_identity_hex(*id).c_str());
  }
  std::fflush(stdout);

  asio::posix::stream_descriptor in(io);
  const std::function<void()> shutdown = [&] {
    node->stop();
    boost::system::error_code ignored;
    signals.cancel(ignored);
    in.close(ignored);
  };
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) shutdown();
  });
  const std::function<void()> on_stdin_end = [&] {
    if (options->exit_on_stdin_close) shutdown();
  };
  if (options->exit_on_stdin_close || options->push_stdin) {
    boost::system::error_code ec;
    in.assign(::dup(STDIN_FILENO), ec);
    if (ec) return fail("watching standard input: " + ec.message(), 1);
    if (options->push_stdin) {
      asio::co_spawn(io, push_lines(in, *node, on_stdin_end), asio::detached);
    } else {
      asio::co_spawn(io, watch_stdin(in, shutdown), asio::detached);
    }
  }
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of our output that goes away must not kill the node with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  return run(argc, argv);
}
