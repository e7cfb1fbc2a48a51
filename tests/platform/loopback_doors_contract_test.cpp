// What the doors of this program's loopback connections promise on every system, met through their
// headers alone: the owner of a connection's other end is asked on the loop and names this
// account for its own connection; a loopback listener hands on only the connections of this
// account, refusing and closing the others while it goes on accepting, and ends with its
// acceptor's error; a socket handed to a library is its number, still open for the library, which
// is told what waits unread on it and whether its peer hung up. The same cases run on Linux and,
// in the Windows build, under Wine.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/files/account.h"
#include "core/files/socket_handle.h"
#include "platform/library_socket.h"
#include "platform/local_boundary/loopback_listener.h"
#include "platform/local_boundary/socket_owner_async.h"
#include "platform/loopback_probe.h"
#include "platform/socket_io.h"
#include "tests/support/under_wine.h"

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using local_boundary::SocketOwnerError;

constexpr const char* kWineNamesNoOwner = "Wine's TCP listing names no process for a socket";

// A loop's listener on a port of the loopback interface.
struct LoopbackListener {
  asio::io_context context;
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};

  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  // Runs the loop until `done`, for at most `limit`: a fault that never ends fails, never hangs.
  void run_until(const bool& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      context.run_for(20ms);
      if (context.stopped()) context.restart();
    }
  }
};

files::UniqueSocket connect_to(std::uint16_t port) {
  auto connected = connect_loopback(port, std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(connected.ok()) << connected.error().message;
  return connected.ok() ? std::move(*connected) : files::UniqueSocket();
}

TEST(SocketOwnerAsyncContract, TheOwnerOfAnOwnConnectionIsAskedOnTheLoop) {
  if (korvel::testing::under_wine()) GTEST_SKIP() << kWineNamesNoOwner;
  LoopbackListener listener;
  const files::UniqueSocket own_end = connect_to(listener.port());
  ASSERT_TRUE(own_end.valid());
  tcp::socket accepted(listener.context);
  listener.acceptor.accept(accepted);

  std::optional<Result<files::AccountId, SocketOwnerError>> by_number, by_socket;
  bool done = false;
  asio::co_spawn(
      listener.context,
      [&]() -> asio::awaitable<void> {
        by_number = co_await local_boundary::async_peer_socket_owner(own_end.get());
        by_socket = co_await local_boundary::async_peer_socket_owner(accepted);
        done = true;
      },
      asio::detached);
  listener.run_until(done);
  ASSERT_TRUE(done);
  ASSERT_TRUE(by_number->ok()) << by_number->error().message;
  EXPECT_EQ(**by_number, files::this_account()) << "the accepted end's owner";
  ASSERT_TRUE(by_socket->ok()) << by_socket->error().message;
  EXPECT_EQ(**by_socket, files::this_account()) << "the connecting end's owner";
}

TEST(SocketOwnerAsyncContract, ASocketWithNoPeerHasNoOwner) {
  LoopbackListener listener;
  tcp::socket unconnected(listener.context, tcp::v4());
  std::optional<Result<files::AccountId, SocketOwnerError>> owner;
  bool done = false;
  asio::co_spawn(
      listener.context,
      [&]() -> asio::awaitable<void> {
        owner = co_await local_boundary::async_peer_socket_owner(unconnected);
        done = true;
      },
      asio::detached);
  listener.run_until(done);
  ASSERT_TRUE(done) << "the answer comes within its limit";
  EXPECT_FALSE(owner->ok()) << "a socket connected to nothing names nobody";
}

// One accept_own_account on the loop, with the connections it refused.
struct OwnAccept {
  bool done = false;
  boost::system::error_code error;
  std::optional<tcp::socket> taken;
  std::vector<std::string> refusals;

  void start(LoopbackListener& listener) {
    asio::co_spawn(
        listener.context,
        [this, &listener]() -> asio::awaitable<void> {
          auto [accept_error, socket] = co_await local_boundary::accept_own_account(
              listener.acceptor,
              [this](tcp::socket&, const Error& why) { refusals.push_back(why.full_text()); });
          error = accept_error;
          if (!accept_error) taken.emplace(std::move(socket));
          done = true;
        },
        asio::detached);
  }
};

// The other end's read of one byte, or of its end (a refused connection's), within 10 s.
std::optional<std::string> read_some(const files::UniqueSocket& own_end) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (wait_for_socket(own_end, SocketEvent::readable, until) == SocketWait::ready) {
    char byte = 0;
    const auto got = receive_some(own_end, std::span(&byte, 1));
    if (!got.ok() || (*got && **got == 0)) return std::nullopt;
    if (*got) return std::string(1, byte);
  }
  return "nothing within 10 s";
}

TEST(LoopbackListenerContract, AConnectionIsHandedOnOnlyOnceItsPeerIsThisAccount) {
  LoopbackListener listener;
  OwnAccept accept;
  accept.start(listener);
  const files::UniqueSocket own_end = connect_to(listener.port());
  ASSERT_TRUE(own_end.valid());
  if (!korvel::testing::under_wine()) {
    listener.run_until(accept.done);
    ASSERT_TRUE(accept.done);
    ASSERT_FALSE(accept.error) << accept.error.message();
    ASSERT_TRUE(accept.taken.has_value());
    EXPECT_TRUE(accept.refusals.empty());
    // The connection handed on is the one made, whole: a byte of it comes through.
    asio::write(*accept.taken, asio::buffer("k", 1));
    EXPECT_EQ(read_some(own_end), std::optional<std::string>("k"));
    return;
  }
  // Under Wine no connection's owner can be told (kWineNamesNoOwner): each is refused with why,
  // closed unread, and the accepting goes on.
  listener.run_until(accept.done, 2s);
  EXPECT_FALSE(accept.done) << "a refused connection is never returned";
  ASSERT_EQ(accept.refusals.size(), 1u);
  EXPECT_NE(accept.refusals[0].find("cannot be told"), std::string::npos) << accept.refusals[0];
  EXPECT_EQ(read_some(own_end), std::nullopt) << "the refused connection is closed";
  const files::UniqueSocket second = connect_to(listener.port());
  listener.context.run_for(500ms);
  listener.context.restart();
  EXPECT_EQ(accept.refusals.size(), 2u) << "the accepting went on";
  listener.acceptor.close();
  listener.run_until(accept.done);
  EXPECT_TRUE(accept.done);
}

TEST(LoopbackListenerContract, AClosedAcceptorEndsTheAcceptWithItsError) {
  LoopbackListener listener;
  OwnAccept accept;
  accept.start(listener);
  listener.context.run_for(50ms);
  listener.context.restart();
  listener.acceptor.close();
  listener.run_until(accept.done);
  ASSERT_TRUE(accept.done);
  EXPECT_TRUE(accept.error) << "the acceptor's error, not a connection";
  EXPECT_FALSE(accept.taken.has_value());
  EXPECT_TRUE(accept.refusals.empty());
}

TEST(LoopbackListenerContract, APeerThatIsGoneCannotBeTold) {
  LoopbackListener listener;
  files::UniqueSocket own_end = connect_to(listener.port());
  ASSERT_TRUE(own_end.valid());
  tcp::socket accepted(listener.context);
  listener.acceptor.accept(accepted);
  own_end.close();
  listener.acceptor.close();
  std::optional<Status<>> checked;
  bool done = false;
  asio::co_spawn(
      listener.context,
      [&]() -> asio::awaitable<void> {
        checked = co_await local_boundary::check_loopback_peer(files::NativeSocket());
        done = true;
      },
      asio::detached);
  listener.run_until(done);
  ASSERT_TRUE(done);
  EXPECT_FALSE(checked->ok()) << "no socket is nobody's";
}

// The probe's two steps: begun, waited for until writable, then asked how it went.
Status<> connect_in_steps(std::uint16_t port) {
  auto begun = begin_connect("127.0.0.1", port);
  if (!begun.ok()) return begun.error();
  const SocketWait waited =
      wait_for_socket(*begun, SocketEvent::writable, std::chrono::steady_clock::now() + 10s);
  if (waited != SocketWait::ready) return Error{"no answer by the deadline"};
  return connect_result(*begun);
}

TEST(LoopbackProbeContract, AListeningPortConnectsAndAClosedOneIsRefused) {
  LoopbackListener listener;
  const auto connected = connect_in_steps(listener.port());
  EXPECT_TRUE(connected.ok()) << connected.error().message;

  // A port freed again just now, which nothing listens on.
  std::uint16_t closed = 0;
  {
    LoopbackListener gone;
    closed = gone.port();
  }
  const auto refused = connect_in_steps(closed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "connection refused");
}

TEST(LibrarySocketContract, AHandedSocketIsItsNumberAndStaysOpenForTheLibrary) {
  EXPECT_EQ(hand_socket_to_library(files::UniqueSocket()), -1) << "none is the invalid socket";

  LoopbackListener listener;
  files::UniqueSocket own_end = connect_to(listener.port());
  ASSERT_TRUE(own_end.valid());
  tcp::socket accepted(listener.context);
  listener.acceptor.accept(accepted);
  const std::intptr_t number = hand_socket_to_library(std::move(own_end));
  ASSERT_NE(number, -1);
  // The library's from here on: the door closed nothing, and the number reaches the connection.
  tcp::socket library(listener.context);
  library.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(number));
  asio::write(library, asio::buffer("lib", 3));
  std::string got(3, '\0');
  asio::read(accepted, asio::buffer(got));
  EXPECT_EQ(got, "lib");
  library.close();
  char byte = 0;
  boost::system::error_code end;
  EXPECT_EQ(asio::read(accepted, asio::buffer(&byte, 1), end), 0u);
  EXPECT_EQ(end, asio::error::eof) << "the library's close is the connection's end";
}

// Until `holds` is true of the library's socket `number`, asked every few milliseconds for at most
// 10 s: what a peer sends or ends reaches this end a moment after the peer's call returns.
template <typename Holds>
bool comes_to(Holds holds, std::intptr_t number) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!holds(number)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(LibrarySocketContract, APeerThatAnsweredAndHungUpIsToldHungUpWithItsAnswerUnread) {
  LoopbackListener listener;
  files::UniqueSocket own_end = connect_to(listener.port());
  ASSERT_TRUE(own_end.valid());
  tcp::socket peer(listener.context);
  listener.acceptor.accept(peer);
  const std::intptr_t number = hand_socket_to_library(std::move(own_end));
  ASSERT_NE(number, -1);
  tcp::socket library(listener.context);
  library.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(number));
  EXPECT_FALSE(library_socket_holds_unread(number));
  EXPECT_FALSE(library_socket_peer_hung_up(number)) << "a peer that sent nothing holds it";

  asio::write(peer, asio::buffer("answer", 6));
  ASSERT_TRUE(comes_to(library_socket_holds_unread, number)) << "the answer never came";
  EXPECT_FALSE(library_socket_peer_hung_up(number)) << "a peer that answered and holds on";

  peer.close();
#ifndef _WIN32
  // Windows tells the end only once what came before it is read (the header's words).
  ASSERT_TRUE(comes_to(library_socket_peer_hung_up, number)) << "the hang-up was not told";
  EXPECT_TRUE(library_socket_holds_unread(number)) << "the answer still waits, unread";
#endif

  std::string got(6, '\0');
  asio::read(library, asio::buffer(got));
  EXPECT_EQ(got, "answer") << "asking read nothing of it";
  EXPECT_FALSE(library_socket_holds_unread(number));
  EXPECT_TRUE(comes_to(library_socket_peer_hung_up, number)) << "read to its end, it is hung up";
}

}  // namespace
}  // namespace korvel::platform
