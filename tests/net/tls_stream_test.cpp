// The TLS stream against a peer whose bytes arrive in pieces: records split at every byte while
// both sides read and write at once, and a connection that ends inside a record.

#include <gtest/gtest.h>

#include <gnutls/gnutls.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "net/tls.h"
#include "net/tls_stream.h"
#include "tests/net/support.h"

namespace korvel::net {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;
using boost::system::error_code;

// Bytes that tell where they sit in the stream, so a lost, doubled or misplaced byte shows.
std::string pattern(std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xFF);
  }
  return bytes;
}

// Forwards what `from` receives to `to` in writes of at most `piece` bytes each. Once `budget`
// is set, only that many more bytes go through; then `to` is shut for sending (the reader sees
// the stream end there) and the rest is dropped.
struct Pump {
  std::size_t piece = 1;
  std::optional<std::size_t> budget;
};

asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, Pump& rules) {
  std::array<char, 4096> buffer{};
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(asio::buffer(buffer), kNoThrow);
    if (read_ec) break;
    for (std::size_t at = 0; at < n;) {
      std::size_t step = std::min(rules.piece, n - at);
      if (rules.budget) step = std::min(step, *rules.budget);
      if (step == 0) {
        error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      auto [write_ec, written] =
          co_await asio::async_write(to, asio::buffer(buffer.data() + at, step), kNoThrow);
      if (write_ec) co_return;
      if (rules.budget) *rules.budget -= written;
      at += written;
    }
    if (rules.budget == std::size_t{0}) break;
  }
  error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

// Runs the context until `done` holds a result or `limit` has passed.
template <class T>
void run_until(asio::io_context& io, const std::optional<T>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
}

tcp::socket accepted(asio::io_context& io, LoopbackListener& listener, tcp::socket& dialer) {
  dialer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), listener.port));
  tcp::socket socket(io);
  listener.acceptor.accept(socket);
  return socket;
}

asio::awaitable<error_code> handshake_of(TlsStream& stream) {
  auto [ec] = co_await stream.async_handshake(kNoThrow);
  co_return ec;
}

// A node-side and a client-side TLS stream on loopback, joined through two pumps.
struct SplitLink {
  explicit SplitLink(asio::io_context& io) : io(io) {
    LoopbackListener listener(io);
    tcp::socket server_socket(io);
    relay_to_server = accepted(io, listener, server_socket);
    tcp::socket client_socket(io);
    relay_to_client = accepted(io, listener, client_socket);
    server_socket.set_option(tcp::no_delay(true));
    client_socket.set_option(tcp::no_delay(true));
    relay_to_server.set_option(tcp::no_delay(true));
    relay_to_client.set_option(tcp::no_delay(true));

    auto key = Ed25519KeyPair::generate();
    if (!key) throw std::runtime_error(key.error().full_text());
    auto server_config = RpkServerConfig::create(*key);
    if (!server_config) throw std::runtime_error(server_config.error().full_text());
    auto server_session = (*server_config)->new_session();
    auto client_setup = build_rpk_client_config(key->public_key());
    if (!server_session || !client_setup) throw std::runtime_error("no TLS session");
    auto client_session = client_setup->config->new_session("localhost");
    if (!client_session) throw std::runtime_error(client_session.error().full_text());
    server.emplace(boost::beast::tcp_stream(std::move(server_socket)), std::move(*server_session));
    client.emplace(boost::beast::tcp_stream(std::move(client_socket)), std::move(*client_session));

    asio::co_spawn(io, pump(relay_to_server, relay_to_client, to_client), asio::detached);
    asio::co_spawn(io, pump(relay_to_client, relay_to_server, to_server), asio::detached);
  }

  // True when both handshakes succeeded within the bound.
  bool handshake() {
    std::optional<std::pair<error_code, error_code>> done;
    spawn_into(
        io, done,
        [](TlsStream& a, TlsStream& b) -> asio::awaitable<std::pair<error_code, error_code>> {
          auto [first, second] = co_await (handshake_of(a) && handshake_of(b));
          co_return std::pair{first, second};
        }(*server, *client));
    run_until(io, done, 10s);
    return done && !done->first && !done->second;
  }

  asio::io_context& io;
  tcp::socket relay_to_server{io};
  tcp::socket relay_to_client{io};
  Pump to_client;
  Pump to_server;
  std::optional<TlsStream> server;
  std::optional<TlsStream> client;
};

struct Transfer {
  error_code ec;
  std::string bytes;  // what was read
};

asio::awaitable<Transfer> read_exactly(TlsStream& stream, std::size_t size) {
  Transfer out;
  out.bytes.resize(size);
  std::size_t n = 0;
  std::tie(out.ec, n) = co_await asio::async_read(stream, asio::buffer(out.bytes), kNoThrow);
  out.bytes.resize(n);
  co_return out;
}

// Writes `bytes` in writes of 1, 4, 9 ... 9409 bytes, over and over: records of all sizes.
asio::awaitable<error_code> write_in_steps(TlsStream& stream, const std::string& bytes) {
  for (std::size_t at = 0, step = 1; at < bytes.size(); at += step * step, step = step % 97 + 1) {
    const std::size_t n = std::min(step * step, bytes.size() - at);
    auto [ec, written] =
        co_await asio::async_write(stream, asio::buffer(bytes.data() + at, n), kNoThrow);
    if (ec) co_return ec;
  }
  co_return error_code{};
}

asio::awaitable<error_code> write_all(TlsStream& stream, const std::string& bytes) {
  auto [ec, written] = co_await asio::async_write(stream, asio::buffer(bytes), kNoThrow);
  co_return ec;
}

// Writes `bytes` in pieces of about a record, each after a key update that asks the peer for one
// of its own: the peer's read then has bytes to send while the peer's own writes are under way.
asio::awaitable<error_code> write_with_key_updates(TlsStream& stream, const std::string& bytes) {
  constexpr std::size_t kPiece = 17000;  // GnuTLS takes at most 8 key updates a second
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    if (const int r = gnutls_session_key_update(stream.session().get(), GNUTLS_KU_PEER); r < 0) {
      co_return error_code(r, gnutls_category());
    }
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    auto [ec, written] =
        co_await asio::async_write(stream, asio::buffer(bytes.data() + at, n), kNoThrow);
    if (ec) co_return ec;
  }
  co_return error_code{};
}

TEST(TlsStreamSplitPeer, BothDirectionsAtOnceWithEveryByteApart) {
  asio::io_context io;
  SplitLink link(io);
  ASSERT_TRUE(link.handshake());

  // Each side writes while it reads the other's bytes: the node large pieces (full records) with
  // key updates between them, the client writes of all sizes (a record each at most), every byte of
  // both on the wire in its own write.
  const std::string down = pattern(6 * detail::TlsCore::kMaxRecordPlaintext + 1000, 7);
  const std::string up = pattern(150000, 91);
  std::optional<std::tuple<error_code, Transfer, error_code, Transfer>> done;
  spawn_into(
      io, done,
      [](TlsStream& server, TlsStream& client, const std::string& down, const std::string& up)
          -> asio::awaitable<std::tuple<error_code, Transfer, error_code, Transfer>> {
        co_return co_await (write_with_key_updates(server, down) &&
                            read_exactly(server, up.size()) && write_in_steps(client, up) &&
                            read_exactly(client, down.size()));
      }(*link.server, *link.client, down, up));
  run_until(io, done, 60s);
  ASSERT_TRUE(done.has_value());
  const auto& [server_wrote, server_read, client_wrote, client_read] = *done;
  EXPECT_FALSE(server_wrote) << server_wrote.message();
  EXPECT_FALSE(client_wrote) << client_wrote.message();
  ASSERT_FALSE(server_read.ec) << server_read.ec.message();
  ASSERT_FALSE(client_read.ec) << client_read.ec.message();
  EXPECT_TRUE(server_read.bytes == up);
  EXPECT_TRUE(client_read.bytes == down);
}

TEST(TlsStreamSplitPeer, AStreamEndingInsideARecordEndsTheReadLikeOneBetweenRecords) {
  // One record of 100 bytes is 5 header bytes, 100 + 1 sealed bytes and a 16-byte tag.
  constexpr std::size_t kRecord = 5 + 100 + 1 + 16;
  struct Case {
    std::size_t delivered;  // bytes of the record that reach the client before the end
    std::size_t plaintext;  // what the client reads before the end
  };
  const Case cases[] = {{0, 0}, {3, 0}, {5, 0}, {40, 0}, {kRecord - 1, 0}, {kRecord, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delivered);
    asio::io_context io;
    SplitLink link(io);
    link.to_client.piece = 4096;
    ASSERT_TRUE(link.handshake());
    link.to_client.budget = c.delivered;

    std::optional<std::pair<error_code, Transfer>> done;
    spawn_into(io, done,
               [](TlsStream& server,
                  TlsStream& client) -> asio::awaitable<std::pair<error_code, Transfer>> {
                 auto [wrote, read] =
                     co_await (write_all(server, pattern(100, 3)) && read_exactly(client, 101));
                 co_return std::pair{wrote, std::move(read)};
               }(*link.server, *link.client));
    run_until(io, done, 10s);
    ASSERT_TRUE(done.has_value());
    EXPECT_FALSE(done->first) << done->first.message();
    // The peer left without close_notify, as a node that is killed does: whether the end fell
    // between records or inside one, the reader learns that the stream ended.
    EXPECT_EQ(done->second.ec, asio::error::eof) << done->second.ec.message();
    EXPECT_EQ(done->second.bytes.size(), c.plaintext);
  }
}

}  // namespace
}  // namespace korvel::net
