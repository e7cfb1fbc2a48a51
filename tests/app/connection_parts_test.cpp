// The desktop connection's parts that need no node: address forms, endpoint ids, pins, the start
// plan of a route race, output batching, release comparison; and the writer's lanes against a
// loopback WebSocket peer that counts what arrives.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/connection/address_forms.h"
#include "app/connection/node_client.h"
#include "app/connection/output_batcher.h"
#include "app/connection/route_attempt.h"
#include "app/connection/route_race.h"
#include "app/connection/runtime.h"
#include "app/connection/utf8_tails.h"
#include "app/state/member_cert.h"
#include "app/waits/scopes_for_tests.h"
#include "core/asio_helpers.h"
#include "net/accept.h"
#include "net/dial.h"
#include "protocol/frames.h"

namespace korvel::app::conn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Tables of inputs and expected results check the pure functions, and the batcher gets its clock
// as an argument, so those tests wait for nothing. The writer tests run in real time over a
// loopback socket: WriterOnPeer starts a CountingPeer on its own thread, dials it and hands the
// socket to NodeClient::start. A test then puts items on the client and compares them with what
// wait_for returns. The peer's messages are shared between its thread and the test under one
// mutex. A failed dial leaves link.client null, so a test asserts it before using it.
TEST(NodeAddressForms, Normalise) {
  struct Case {
    std::string_view text;
    std::optional<NodeAddress> address;
  };
  // The port is what follows the last colon, which is why "fe80::1" without brackets becomes host
  // "fe80:" with port 1. Without a port the address gets 9178. One trailing /ws goes, in either
  // case and with the slashes around it, but a second one stays in the port text and makes it
  // unreadable. A plus sign and port 0 are accepted, while 65536 does not fit and is refused.
  const std::vector<Case> cases = {
      {"  WSS://Node.Example:443/WS/  ", NodeAddress{"Node.Example", 443}},
      {"host", NodeAddress{"host", 9178}},
      {"host:", std::nullopt},
      {"host:+80", NodeAddress{"host", 80}},
      {"host:-1", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:80/api", std::nullopt},
      {"host:9178//WS", NodeAddress{"host", 9178}},
      {"host:9178/ws/ws", std::nullopt},
      {"ws://ws://host", std::nullopt},
      {"[::1]", NodeAddress{"[::1]", 9178}},
      {"[::1]:7000", NodeAddress{"[::1]", 7000}},
      {"[::1]:", std::nullopt},
      {"[::1", std::nullopt},
      {"fe80::1", NodeAddress{"fe80:", 1}},
      {"::1", NodeAddress{":", 1}},
      {":9178", NodeAddress{"", 9178}},
      {"host/path", NodeAddress{"host/path", 9178}},
      {"/ws", std::nullopt},
      {"///", std::nullopt},
      {"Tunnel:abc", std::nullopt},
      {"host:0", NodeAddress{"host", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_node_url(c.text), c.address);
  }
  // Both texts must parse before they are compared. Comparing the optionals directly would call
  // two refused addresses equal, which the "host:" pair below rules out.
  const auto same_node_address = [](std::string_view a, std::string_view b) {
    auto first = parse_node_url(a);
    auto second = parse_node_url(b);
    return first && second && *first == *second;
  };
  EXPECT_TRUE(same_node_address("ws://Host:9178/ws", "Host"));
  // The scheme and the /ws suffix are matched in any case, but the host keeps its spelling and is
  // compared exactly.
  EXPECT_FALSE(same_node_address("host", "HOST"));
  EXPECT_FALSE(same_node_address("host:", "host:"));
  EXPECT_EQ(NodeAddress({"[::1]", 7000}).bare_host(), "::1");
}

TEST(NodeAddressForms, TunnelRoutes) {
  EXPECT_EQ(tunnel_route_endpoint("iroh:abc"), "abc");
  EXPECT_EQ(tunnel_route_endpoint("tunnel:abc"), "abc");
  // A prefix with nothing after it is no tunnel route, and the prefix itself is matched in lower
  // case only.
  EXPECT_EQ(tunnel_route_endpoint("iroh:"), std::nullopt);
  EXPECT_EQ(tunnel_route_endpoint("Tunnel:abc"), std::nullopt);
  // Both prefixes are read, but the label is written with "iroh:", so "tunnel:abc" comes back as
  // "iroh:abc".
  EXPECT_EQ(tunnel_route_label("abc"), "iroh:abc");
}

TEST(NodeAddressForms, TunnelEndpointIds) {
  const std::string hex(64, 'a');
  // 32 bytes of 0x00 in unpadded base32.
  const std::string base32 = std::string(51, 'A') + "A";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The length picks the form: 64 characters are read as lower-case hex and 52 as base32 in either
  // case; 63 or blank text fails on its length. 52 base32 characters carry 260 bits for a 256-bit
  // key, so the last four bits must be zero: a final A passes and a final B sets one of them. In
  // the last row "AI" gives the bits 00000 01000, whose first byte is 0x02, the same key as the
  // hex row above it.
  const std::vector<Case> cases = {
      {hex + "\n", ""},
      {std::string(64, 'A'), "invalid tunnel endpoint id: failed to decode hex string"},
      {base32, ""},
      {std::string(52, 'a'), ""},
      {std::string(63, 'a'), "invalid tunnel endpoint id: invalid length"},
      {"   ", "invalid tunnel endpoint id: invalid length"},
      {std::string(51, 'A') + "1", "invalid tunnel endpoint id: failed to decode base32 string"},
      {std::string(51, 'A') + "B", "invalid tunnel endpoint id: failed to decode base32 string"},
      // The curve's base point, then y = 2, for which no x exists, in both forms.
      {"5866666666666666666666666666666666666666666666666666666666666666", ""},
      {"02" + std::string(62, '0'), "invalid tunnel endpoint id: data is not a valid public key"},
      {"AIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       "invalid tunnel endpoint id: data is not a valid public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_tunnel_endpoint_id(c.text);
    // An accepted id compares as an empty string, so one column covers both outcomes.
    EXPECT_EQ(parsed ? "" : parsed.error().message, c.error);
  }
}

TEST(MemberCertificate, AnswersOfTheAccountService) {
  const std::string sign_in = " Sign in to your Korvel account and try again.";
  struct Case {
    std::uint16_t status;
    std::string body;
    // Holds the token where the answer is accepted and the whole error message where it is not.
    std::string token_or_error;
    std::int64_t expires = 0;
  };
  // 02:00 at +02:00 is midnight UTC, hence the same 1893456000 seconds as the row written with Z.
  // An empty token is still accepted. An expiry that cannot be read fails even under status 200,
  // and a status of 401 fails even with a complete body. The message quotes statusMessage when it
  // is a string and falls back to the HTTP status otherwise, as with the number 7.
  const std::vector<Case> cases = {
      {200, R"({"token":"c","expiresAt":"2030-01-01T02:00:00+02:00"})", "c", 1893456000},
      {200, R"({"token":"","expiresAt":"2030-01-01T00:00:00Z"})", "", 1893456000},
      {200, R"({"token":"c","expiresAt":"next week","statusMessage":"odd"})",
       "Team member sign-in failed: odd." + sign_in},
      {200, R"({"token":"c","expiresAt":"next week"})",
       "Team member sign-in failed: HTTP 200." + sign_in},
      {401, R"({"token":"c","expiresAt":"2030-01-01T00:00:00Z"})",
       "Team member sign-in failed: HTTP 401." + sign_in},
      {403, R"({"statusMessage":7})", "Team member sign-in failed: HTTP 403." + sign_in},
      {200, R"(["token"])", "Team member sign-in failed: HTTP 200." + sign_in},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto body = json::parse_value(c.body);
    ASSERT_TRUE(body);
    auto cert = read_member_cert_response(c.status, *body);
    // No separate check of the outcome is needed: a row that lands in the wrong branch compares a
    // token with an error sentence and fails there.
    if (cert) {
      EXPECT_EQ(cert->token, c.token_or_error);
      EXPECT_EQ(cert->expires_at.seconds, c.expires);
    } else {
      EXPECT_EQ(cert.error().message, c.token_or_error);
    }
  }
}

TEST(NodeAddressForms, IdentityPinOfARoute) {
  const std::string key_a(64, 'a');
  const std::string key_b(64, 'b');
  std::vector<NodeEntry> entries(3);
  entries[0].address = "x:1";
  entries[0].iroh_endpoint_id = "X";
  entries[0].identity = key_a;
  entries[1].address = "other";
  // Normalises to a:1, the address entries[2] has too. This entry comes first and has no identity,
  // so it hides key_b from the route a:1.
  entries[1].addresses = {"a:1/ws"};
  entries[2].address = "a:1";
  entries[2].identity = key_b;
  // A route's text read once, as the connect path reads it, then matched.
  const auto node_identity_for_route = [](const std::vector<NodeEntry>* in,
                                          std::string_view route) {
    return conn::node_identity_for_route(in, tunnel_route_endpoint(route), parse_node_url(route));
  };
  EXPECT_EQ(node_identity_for_route(&entries, "tunnel:X"), key_a);
  EXPECT_EQ(node_identity_for_route(&entries, "ws://x:1"), key_a);
  // The first entry that lists the address decides, even without an identity.
  EXPECT_EQ(node_identity_for_route(&entries, "ws://a:1"), std::nullopt);
  EXPECT_EQ(node_identity_for_route(nullptr, "a:1"), std::nullopt);

  // Blanks around a pin are trimmed, but the rest must be 64 lower-case hex digits. Anything else
  // gives no pin here rather than an error.
  EXPECT_EQ(parse_identity_pin(" " + key_a + " ", nullptr),
            identity::parse_node_identity_hex(key_a).value());
  EXPECT_EQ(parse_identity_pin(std::string(64, 'A'), nullptr), std::nullopt);
  EXPECT_EQ(parse_identity_pin(std::string(63, 'a'), nullptr), std::nullopt);
  EXPECT_EQ(parse_identity_pin(std::string("  "), nullptr), std::nullopt);
}

TEST(NodeAddressForms, ClientDownloadAddress) {
  EXPECT_EQ(check_client_download_base_url("http://127.0.0.1:9178/").value(),
            "http://127.0.0.1:9178");
  EXPECT_TRUE(check_client_download_base_url("http://[::1]:9178").ok());
  // A scheme other than http, a host that is not loopback and a user name in the URL each lead to
  // the same refusal, which quotes the URL as it was given.
  for (std::string_view refused :
       {"https://127.0.0.1:9178", "http://192.168.1.4:9178", "http://user@127.0.0.1:9178"}) {
    EXPECT_EQ(check_client_download_base_url(refused).error().message,
              std::string("refusing to send the node token to ") + std::string(refused) +
                  ": client downloads over HTTP go only to a daemon on this device");
  }
  // Only the start of the message is compared, since what follows the colon is the URL parser's
  // own wording.
  EXPECT_TRUE(check_client_download_base_url("not a url")
                  .error()
                  .message.starts_with("invalid daemon URL not a url: "));
}

TEST(RouteRace, StartPlan) {
  // Converts to nanoseconds, the type the plan holds, so that the vectors can be compared
  // directly.
  const auto ms = [](std::initializer_list<int> values) {
    std::vector<std::chrono::nanoseconds> out;
    for (int v : values) out.push_back(std::chrono::milliseconds(v));
    return out;
  };
  // Two pinned direct routes, an unpinned tunnel, an unpinned direct route.
  StartPlan plan = plan_route_start_delays({true}, {false, false, true});
  // The first argument lists the tunnels and the second the direct routes, with true for an
  // unpinned one. Pinned routes start first, 300 ms apart, at 0 and 300. The tunnel follows at
  // 600, and the unpinned direct route waits 800 ms after the tunnel, so it starts at 1400.
  EXPECT_EQ(plan.direct, ms({0, 300, 1400}));
  EXPECT_EQ(plan.tunnel, ms({600}));
  // A pinned tunnel and two unpinned direct routes.
  plan = plan_route_start_delays({false}, {true, true});
  EXPECT_EQ(plan.tunnel, ms({0}));
  // The pinned tunnel starts at 0, so the first unpinned direct route comes 800 ms later and the
  // next one 300 ms after that.
  EXPECT_EQ(plan.direct, ms({800, 1100}));
  // Nothing pinned, no tunnel.
  plan = plan_route_start_delays({}, {true, true, true});
  EXPECT_EQ(plan.direct, ms({0, 300, 600}));
  // Nothing pinned with a tunnel: tunnels first.
  plan = plan_route_start_delays({true, true}, {true});
  EXPECT_EQ(plan.tunnel, ms({0, 300}));
  // The last tunnel starts at 300, and 300 + 800 gives 1100.
  EXPECT_EQ(plan.direct, ms({1100}));
}

TEST(RouteAttempt, ReleaseOrder) {
  EXPECT_EQ(compare_release_versions("1.14.9", "1.15.71"), -1);
  EXPECT_EQ(compare_release_versions("1.15.71", "1.15.71"), 0);
  EXPECT_EQ(compare_release_versions("1.16.0", "1.15.71"), 1);
  // A version that is not three plain numbers has no order at all. A missing part, a leading zero
  // and a suffix each give nullopt instead of a guess.
  EXPECT_EQ(compare_release_versions("1.15", "1.15.71"), std::nullopt);
  EXPECT_EQ(compare_release_versions("1.015.0", "1.15.71"), std::nullopt);
  EXPECT_EQ(compare_release_versions("1.15.71-testnode", "1.15.71"), std::nullopt);
}

// Pads k to the twelve digits of the last group, so different small numbers give different valid
// ids.
json::Uuid tail_session(int k) {
  return *json::parse_uuid(fmt::format("00000000-0000-4000-8000-{:012}", k));
}

// A tail is held only while it is not empty, goes when it is taken, and past the cap the oldest
// goes first whichever session's frame came last.
TEST(Utf8Tails, HoldsOnlyWhatANextFrameCompletesAndTheNewestPastTheCap) {
  Utf8Tails tails(2);
  EXPECT_EQ(tails.take(tail_session(1)), "");
  tails.keep(tail_session(1), "");
  EXPECT_EQ(tails.size(), 0u);
  tails.keep(tail_session(1), "\xc3");
  tails.keep(tail_session(2), "\xe2\x82");
  tails.keep(tail_session(1), "\xf0");  // held anew: now the newest
  tails.keep(tail_session(3), "\xc3");
  EXPECT_EQ(tails.size(), 2u);
  // The second keep for session 1 moved it behind session 2, so the cap of two pushed session 2
  // out when session 3 came. Had the renewed tail kept its old place, session 1 would have gone
  // instead.
  EXPECT_EQ(tails.take(tail_session(2)), "");
  EXPECT_EQ(tails.take(tail_session(1)), "\xf0");
  EXPECT_EQ(tails.size(), 1u);
  tails.forget(tail_session(3));
  EXPECT_EQ(tails.size(), 0u);
}

TEST(OutputBatcher, WindowsAndLimits) {
  using Clock = OutputBatcher::Clock;
  const json::Uuid session{};
  OutputBatcher batcher;
  const auto t0 = Clock::now();
  // The first frame of a quiet session goes out at once and opens a 12 ms window. The frame at 5
  // ms is therefore held until t0 + 12 ms.
  auto first = batcher.push(session, OutputFrame{"a", 1}, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames.size(), 1u);
  EXPECT_FALSE(batcher.push(session, OutputFrame{"b", 2}, t0 + 5ms));
  EXPECT_EQ(batcher.next_deadline(), t0 + 12ms);
  EXPECT_TRUE(batcher.take_due(t0 + 11ms).empty());
  auto due = batcher.take_due(t0 + 12ms);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].frames[0].seq, 2u);
  // 64 KiB gathered goes at once, with what was held.
  EXPECT_FALSE(batcher.push(session, OutputFrame{"c", 3}, t0 + 13ms));
  // One byte is held from "c", so 65535 more make exactly 65536, the 64 KiB that end the wait
  // early. "c" was held in the first place because the batch taken at 12 ms opened a new window.
  auto full = batcher.push(session, OutputFrame{std::string(65535, 'x'), 4}, t0 + 14ms);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->frames.size(), 2u);
  // A quiet window later the session is forgotten, and its next frame goes at once again.
  EXPECT_TRUE(batcher.take_due(t0 + 40ms).empty());
  EXPECT_TRUE(batcher.push(session, OutputFrame{"d", 5}, t0 + 41ms));
  EXPECT_EQ(output_batch_payload(OutputBatch{session, {OutputFrame{"q\"\n", 7}}}),
            "{\"session_id\":\"00000000-0000-0000-0000-000000000000\",\"frames\":[{\"seq\":7,"
            "\"data\":\"q\\\"\\n\"}]}");
}

// Frames naming ever new sessions: each goes at once, and the sessions whose window has passed
// with nothing held are forgotten, so the batcher holds only the last window's.
TEST(OutputBatcher, ForgetsQuietSessions) {
  using Clock = OutputBatcher::Clock;
  OutputBatcher batcher;
  const auto t0 = Clock::now();
  json::Uuid busy{};
  // The fresh ids below differ only in their first four bytes, so a set last byte keeps this
  // session apart from all of them.
  busy.bytes[15] = 0xFF;
  std::size_t busy_sent = 0;
  std::size_t busy_delivered = 0;
  const auto deliver = [&](const OutputBatch& batch) {
    if (batch.session_id == busy) busy_delivered += batch.frames.size();
  };
  for (std::uint32_t n = 0; n < 20000; ++n) {
    json::Uuid fresh{};
    std::memcpy(fresh.bytes.data(), &n, sizeof n);
    // The frames are 100 us apart, so the loop covers two simulated seconds without sleeping.
    const auto now = t0 + std::chrono::microseconds(100) * n;
    auto batch = batcher.push(fresh, OutputFrame{"x", n}, now);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->session_id, fresh);
    // Now and then the busy session has output; held frames leave by their deadline.
    if (n % 37 == 0) {
      ++busy_sent;
      // The busy session speaks every 3.7 ms, well within the 12 ms window, so many of its frames
      // are held and leave later through take_due. Both ways out are counted.
      if (auto at_once = batcher.push(busy, OutputFrame{"busy", n}, now)) deliver(*at_once);
    }
    if (auto due = batcher.next_deadline()) {
      // No held frame may wait longer than one window from now, whichever session it belongs to.
      EXPECT_LE(*due, now + kFlushWindow);
      if (*due <= now) {
        for (const auto& taken : batcher.take_due(now)) deliver(taken);
      }
    }
  }
  // 12 ms of frames 100 us apart, and the busy session.
  EXPECT_LE(batcher.sessions(), 122u);
  // 12 ms hold 120 frames at 100 us, and the busy session makes 121. The bounds leave one on
  // either side for a session exactly at the edge of its window.
  EXPECT_GE(batcher.sessions(), 120u);
  const auto later = t0 + std::chrono::seconds(10);
  for (const auto& taken : batcher.take_all(later)) deliver(taken);
  // Each frame of the busy session came out exactly once, whether at once, at a deadline or in the
  // final take_all.
  EXPECT_EQ(busy_delivered, busy_sent);
  EXPECT_TRUE(batcher.take_due(later + kFlushWindow).empty());
  EXPECT_EQ(batcher.sessions(), 0u);
  EXPECT_EQ(batcher.next_deadline(), std::nullopt);
}

// A WebSocket peer on loopback that keeps every message it receives.
class CountingPeer {
 public:
  // Port 0 lets the system pick a free port, which is read before the thread starts. serve() is
  // spawned first so that run_for finds work and does not return at once.
  CountingPeer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run_for(60s); });
  }
  // The stop must come before the join: a pending receive would otherwise keep run_for going until
  // its 60 seconds are over.
  ~CountingPeer() {
    io_.stop();
    thread_.join();
  }
  // The messages once `count` have come, or what came within the limit.
  std::vector<net::WsMessage> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Wakes for the count, for the end of the connection or after 20 seconds. The result can
    // therefore be shorter than asked, and callers check its size.
    changed_.wait_for(lock, 20s, [&] { return received_.size() >= count || ended_; });
    return received_;
  }
  // Posted to the peer's own thread because socket_ is touched only there. It is null until the
  // handshake is done, and then nothing is closed.
  void close() {
    asio::post(io_, [this] {
      if (socket_) socket_->close_now();
    });
  }
  std::uint16_t port = 0;

 private:
  asio::awaitable<void> serve() {
    auto [ec, tcp] = co_await acceptor_.async_accept(kNoThrow);
    if (ec) co_return;
    auto ws = co_await net::accept_node_websocket(std::move(tcp), nullptr, 10s);
    if (!ws) co_return;
    socket_ = std::make_shared<net::WebSocket>(std::move(*ws));
    auto socket = socket_;
    for (;;) {
      auto message = co_await socket->receive();
      // Taken after the receive has completed, so the lock is not held while the coroutine is
      // suspended and wait_for can read in between.
      std::lock_guard lock(mutex_);
      if (!message) {
        ended_ = true;
        changed_.notify_all();
        co_return;
      }
      received_.push_back(std::move(*message));
      changed_.notify_all();
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<net::WebSocket> socket_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<net::WsMessage> received_;
  bool ended_ = false;
};

std::shared_ptr<net::WebSocket> dial(WaitScope& scope, ConnectionRuntime& runtime,
                                     std::uint16_t port) {
  net::DialTarget target{"127.0.0.1", port, false, std::nullopt, 10s};
  // The handler turns a text into a failed dial, so a wait that is cut short comes back in the
  // same result type as a refused connection.
  auto dialed = runtime.run_in_scope(
      scope, net::dial_node_websocket(std::move(target)), [](std::string text) {
        net::DialError error;
        error.message = std::move(text);
        return Result<net::DialedWebSocket, net::DialError>(std::move(error));
      });
  if (!dialed) return nullptr;
  return std::make_shared<net::WebSocket>(std::move(dialed->socket));
}

frames::ChunkFrame chunk_of(const net::WsMessage& message) {
  EXPECT_EQ(message.type, net::MessageType::binary);
  auto frame = frames::decode_binary_frame(frames::bytes_of(message.data));
  EXPECT_TRUE(frame.ok());
  return std::get<frames::ChunkFrame>(*frame);
}

// The writer of a connection to a peer of the test's own; stopped at the end of the case.
struct WriterOnPeer {
  // The members are built in this order: the runtime needs the scope, and the peer must be
  // listening before the constructor body dials its port.
  WaitScope scope = WaitScopeForTests::root("the test is over");
  ConnectionRuntime runtime{scope};
  CountingPeer peer;
  std::shared_ptr<NodeClient> client;
  TaskHandle writer;

  WriterOnPeer() {
    if (auto socket = dial(scope, runtime, peer.port)) {
      std::tie(client, writer) = NodeClient::start(socket, nullptr);
    }
  }
  ~WriterOnPeer() {
    // The handle has no abort function when the dial failed and no writer was started.
    if (writer.abort) writer.abort();
  }
};

TEST(WriterLanes, LargeRequestsLeaveAsChunkFrames) {
  WriterOnPeer link;
  ASSERT_TRUE(link.client);
  CountingPeer& peer = link.peer;
  NodeClient* client = link.client.get();
  // 16384 bytes still fit one text message, and a single byte more turns the request into chunks.
  // 16385 gives pieces of 16384 and 1; 40000 gives 16384, 16384 and 7232. With the two plain texts
  // that makes 1 + 2 + 3 + 1 = 7 messages.
  ASSERT_TRUE(client->send_text(std::string(16384, 'a'), link.scope).ok());
  ASSERT_TRUE(client->send_text(std::string(16385, 'b'), link.scope).ok());
  ASSERT_TRUE(client->send_text(std::string(40000, 'c'), link.scope).ok());
  ASSERT_TRUE(client->send_text("{}", link.scope).ok());
  const auto got = peer.wait_for(7);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].type, net::MessageType::text);
  EXPECT_EQ(got[0].data.size(), 16384u);
  struct Piece {
    std::uint32_t stream;
    std::size_t size;
    bool last;
  };
  const std::vector<Piece> pieces = {
      {0, 16384, false}, {0, 1, true}, {1, 16384, false}, {1, 16384, false}, {1, 7232, true}};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    // The first message is the plain text, so the pieces begin at index 1. Stream ids count the
    // chunked requests, not the messages.
    const frames::ChunkFrame chunk = chunk_of(got[i + 1]);
    EXPECT_EQ(chunk.stream_id, pieces[i].stream);
    EXPECT_EQ(chunk.piece.size(), pieces[i].size);
    EXPECT_EQ(chunk.last, pieces[i].last);
  }
  EXPECT_EQ(got[6].type, net::MessageType::text);
  EXPECT_EQ(got[6].data, "{}");
}

TEST(WriterLanes, PingProbeAndTheEndOfTheWriter) {
  WriterOnPeer link;
  ASSERT_TRUE(link.client);
  CountingPeer& peer = link.peer;
  NodeClient* client = link.client.get();
  // A ping without payload leaves no probe.
  ASSERT_TRUE(client->send_priority(WsItem{WsItem::Kind::ping, {}}, link.scope).ok());
  ASSERT_TRUE(client->send_priority(WsItem{WsItem::Kind::ping, "abc"}, link.scope).ok());
  ASSERT_TRUE(client->send_text("{}", link.scope).ok());
  ASSERT_EQ(peer.wait_for(1).size(), 1u);  // the writer took the pings before the text
  EXPECT_FALSE(client->take_ping_rtt("zzz"));
  EXPECT_FALSE(client->take_ping_rtt(""));
  // Taking the round trip removes the probe, so asking again for the same payload finds nothing.
  EXPECT_TRUE(client->take_ping_rtt("abc"));
  EXPECT_FALSE(client->take_ping_rtt("abc"));
  // The peer goes away: sends fail once the writer has noticed.
  peer.close();
  std::string error;
  // Sends may still succeed after the close, until the writer meets the broken socket. The loop
  // allows about ten seconds for that.
  for (int i = 0; i < 2000 && error.empty(); ++i) {
    if (auto sent = client->send_text("{}", link.scope); !sent) error = sent.error().message;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(error, "ws writer task gone");
}

// A probe waits for the reader's next frame: the frame wakes it (no polling for it), and so do
// the deadline and the end of its scope, whichever comes first.
TEST(WriterLanes, AWaitForTheNextFrameEndsAtTheFrameTheDeadlineOrTheScopesEnd) {
  WriterOnPeer link;
  ASSERT_TRUE(link.client);
  NodeClient* client = link.client.get();
  enum class Then { frame, nothing, scope_ends };
  struct Case {
    Then then;
    bool came;
  };
  for (const Case c :
       {Case{Then::frame, true}, Case{Then::nothing, false}, Case{Then::scope_ends, false}}) {
    // A scope of its own for each case, so ending it leaves the link's scope usable for the next
    // one.
    WaitScope scope(link.scope, connection_lost_error());
    // Read before the thread starts, so a frame noted early still counts as newer than this value.
    const std::uint64_t seen = client->frames_received.load();
    std::thread reader([&] {
      std::this_thread::sleep_for(50ms);
      if (c.then == Then::frame) client->note_frame(1);
      if (c.then == Then::scope_ends) scope.end();
    });
    // The case where nothing comes has to run to its deadline, so that one is short. The other two
    // get 30 seconds, which keeps the deadline from being what ends them.
    const auto limit = c.then == Then::nothing ? 200ms : 30s;
    const bool came = client->wait_for_frame_after(seen, TaskClock::now() + limit, scope);
    // The thread uses c, scope and client by reference and must be finished before this round's
    // locals go.
    reader.join();
    EXPECT_EQ(came, c.came) << static_cast<int>(c.then);
  }
}

}  // namespace
}  // namespace korvel::app::conn
