// A node written to misbehave, on loopback: it completes the WebSocket upgrade and then writes raw
// frames of its choosing (server frames are not masked), so it can flood, trickle, never finish,
// stop reading, or send a close frame and keep the TCP connection open. Every case must end the
// command with a clear error, within the reply limit and the closing handshake's own, holding
// bounded memory. The test's own wait is bounded a little above those limits: a wait that only
// the peer ends shows as "hung".
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/connect/connect.h"
#include "node/request.h"
#include "protocol/frames.h"
#include "protocol/sessions.h"

namespace korvel::node {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kReplyLimit = 1s;
constexpr std::string_view kAuthOk =
    R"({"type":"auth_result","success":true,"message":null,"daemon_version":"1","platform":"x"})";

// How long a case may take before the test calls it hung: the reply limit, the closing
// handshake's limit, and room for a loaded machine.
constexpr std::chrono::seconds kCaseBound{10};

// One unmasked server frame: FIN (unless `fin` is false), the opcode, the length, the payload.
std::string frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
    }
  }
  out += payload;
  return out;
}

std::string text_frame(std::string_view text) {
  return frame(0x1, text);
}

enum class Misbehaviour {
  silent_auth,       // never answers `auth`
  trickled_auth,     // answers `auth` one byte at a time
  keepalive_flood,   // authenticates, then sends keepalive_ack without end
  endless_chunks,    // authenticates, then pieces of 16 chunked messages that never end
  close_keeps_tcp,   // authenticates, then a close frame, and keeps the TCP connection open
  ping_flood,        // authenticates, then pings without end
  endless_message,   // authenticates, then a text frame and empty continuation frames without end
  close_then_bytes,  // authenticates, then a close frame and bytes without end
  stops_reading,     // authenticates, then reads nothing while the client sends a large request
};

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Writes until the client goes away (a failed write ends the node), or holds the connection open.
asio::awaitable<void> misbehave(tcp::acceptor& acceptor, Misbehaviour mode) {
  beast::websocket::stream<beast::tcp_stream> ws(
      co_await acceptor.async_accept(asio::use_awaitable));
  co_await ws.async_accept(asio::use_awaitable);
  tcp::socket& socket = ws.next_layer().socket();
  auto send = [&socket](const std::string& bytes) -> asio::awaitable<void> {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
  };
  switch (mode) {
    case Misbehaviour::silent_auth:
      break;
    case Misbehaviour::trickled_auth: {
      const std::string bytes = text_frame(kAuthOk);
      for (char c : bytes) {
        co_await send(std::string(1, c));
        co_await pause(300ms);
      }
      break;
    }
    case Misbehaviour::keepalive_flood: {
      co_await send(text_frame(kAuthOk));
      std::string burst;
      for (int i = 0; i < 64; ++i) burst += text_frame(R"({"type":"keepalive_ack"})");
      for (;;) co_await send(burst);
    }
    case Misbehaviour::endless_chunks: {
      co_await send(text_frame(kAuthOk));
      const std::string piece(256 * 1024, 'x');
      for (;;) {
        for (std::uint32_t stream = 0; stream < 16; ++stream) {
          const frames::Bytes chunk =
              frames::build_chunk_frame(stream, false, frames::bytes_of(piece));
          co_await send(frame(
              0x2, std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size())));
        }
      }
    }
    case Misbehaviour::close_keeps_tcp:
      co_await send(text_frame(kAuthOk));
      co_await send(frame(0x8, std::string("\x03\xE8", 2)));
      break;
    case Misbehaviour::ping_flood: {
      co_await send(text_frame(kAuthOk));
      std::string burst;
      for (int i = 0; i < 256; ++i) burst += frame(0x9, "");
      for (;;) co_await send(burst);
    }
    case Misbehaviour::endless_message: {
      co_await send(text_frame(kAuthOk));
      co_await send(frame(0x1, "{", false));
      std::string burst;
      for (int i = 0; i < 256; ++i) burst += frame(0x0, "", false);
      for (;;) co_await send(burst);
    }
    case Misbehaviour::close_then_bytes: {
      co_await send(text_frame(kAuthOk));
      co_await send(frame(0x8, std::string("\x03\xE8", 2)));
      const std::string junk(4096, 'x');
      for (;;) co_await send(junk);
    }
    case Misbehaviour::stops_reading:
      co_await send(text_frame(kAuthOk));
      break;
  }
  // Whatever the client says from here on is left unread, and the connection stays open.
  co_await pause(60s);
}

struct Ending {
  std::string error;  // "ok" when the command got a reply
  std::size_t held_bytes = 0;
};

// Connects with a small reply limit, asks for the session list (or, for a node that stops
// reading, sends a prompt larger than the socket buffers), and reports how that ended.
asio::awaitable<Ending> list_sessions(std::uint16_t port, Misbehaviour mode) {
  std::ostringstream err;
  const ConnectOptions options{false, {}, kReplyLimit};
  const node::NodeAddress node{"127.0.0.1", port};
  auto connection = co_await connect::connect_to_node(node, "tok", options, err);
  if (!connection) co_return Ending{connection.error().full_text(), 0};
  ClientMessage request;
  request = ClientMessage::ListSessions{};
  if (mode == Misbehaviour::stops_reading) {
    ClientMessage::SendInput prompt{};
    prompt.input = std::string(std::size_t{32} << 20, 'p');
    request = std::move(prompt);
  }
  if (auto sent = co_await connection->send(request); !sent) {
    co_return Ending{sent.error().full_text(), connection->held_bytes()};
  }
  const Accepts listed = holds<ServerMessage::SessionList>;
  auto reply =
      co_await ask_node(*connection, nullptr, listed, &err, kReplyLimit, NodeErrors::answer);
  co_return Ending{reply ? "ok" : reply.error().full_text(), connection->held_bytes()};
}

Ending run_against(Misbehaviour mode) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(io, misbehave(acceptor, mode), asio::detached);
  auto ending = asio::co_spawn(io, list_sessions(port, mode), asio::use_future);
  const auto bound = std::chrono::steady_clock::now() + kCaseBound;
  while (std::chrono::steady_clock::now() < bound &&
         ending.wait_for(0s) != std::future_status::ready) {
    io.run_for(50ms);
  }
  if (ending.wait_for(0s) != std::future_status::ready) return Ending{"hung", 0};
  return ending.get();
}

TEST(HostileNode, EveryWaitEndsWithAClearError) {
  const struct {
    Misbehaviour mode;
    std::string error;
  } cases[] = {
      {Misbehaviour::silent_auth, "the node did not answer the authentication within 1 second"},
      {Misbehaviour::trickled_auth, "the node did not answer the authentication within 1 second"},
      {Misbehaviour::keepalive_flood, "the node did not answer within 1 second"},
      {Misbehaviour::endless_chunks, "the node did not answer within 1 second"},
      {Misbehaviour::close_keeps_tcp, "connection closed by server"},
      {Misbehaviour::ping_flood, "the node did not answer within 1 second"},
      {Misbehaviour::endless_message, "the node did not answer within 1 second"},
      {Misbehaviour::close_then_bytes, "connection closed by server"},
      {Misbehaviour::stops_reading,
       "websocket send error: the node did not take the message within 1 second"},
  };
  for (const auto& c : cases) {
    const Ending ending = run_against(c.mode);
    EXPECT_EQ(ending.error, c.error) << static_cast<int>(c.mode);
    EXPECT_LE(ending.held_bytes, frames::ReaderLimits{}.max_chunk_bytes)
        << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace korvel::node
