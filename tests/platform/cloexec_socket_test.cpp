// The program's own sockets, opened close-on-exec from the start whatever their kind, and the
// keep-alive probes a TCP connection is given.
#include "platform/cloexec_socket.h"
#include "core/files/handle_linux.h"
#include "platform/tcp_keep_alive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <boost/asio/io_context.hpp>

#include <functional>

namespace korvel::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

// Opens real Asio sockets and asks the kernel, through their native handles, what was set on them.
// The descriptor flag is read with fcntl and the keep-alive values with getsockopt, so the checks
// don't rest on what the wrappers report. No connection is made, and the io_context is never run.
bool closes_on_exec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(CloexecSocket, EveryKindIsOpenedCloseOnExec) {
  asio::io_context io;
  struct Case {
    const char* kind;
    // Returns void because ASSERT needs that; a failed one leaves its own check, and the loop goes
    // on to the next kind.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"tcp socket",
       [&] {
         tcp::socket socket(io);
         ASSERT_FALSE(open_cloexec(socket, tcp::v6()));
         // Comes before the flag is read: for a bad descriptor fcntl returns -1, which has every
         // bit set and would pass for close-on-exec.
         ASSERT_TRUE(socket.is_open());
         EXPECT_TRUE(closes_on_exec(socket.native_handle()));
       }},
      {"tcp acceptor",
       [&] {
         tcp::acceptor acceptor(io);
         ASSERT_FALSE(open_cloexec(acceptor, tcp::v4()));
         ASSERT_TRUE(acceptor.is_open());
         EXPECT_TRUE(closes_on_exec(acceptor.native_handle()));
       }},
      {"udp socket",
       [&] {
         udp::socket socket(io);
         ASSERT_FALSE(open_cloexec(socket, udp::v4()));
         ASSERT_TRUE(socket.is_open());
         EXPECT_TRUE(closes_on_exec(socket.native_handle()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    c.check();
  }
}

// An open socket is not opened again: the error is Asio's, and the socket it holds stays.
TEST(CloexecSocket, AnOpenSocketIsRefused) {
  asio::io_context io;
  tcp::socket socket(io);
  ASSERT_FALSE(open_cloexec(socket, tcp::v4()));
  // Taken before the second open, so that a socket replaced along the way would show as a
  // different descriptor.
  const int held = socket.native_handle();
  EXPECT_EQ(open_cloexec(socket, tcp::v4()), asio::error::already_open);
  EXPECT_EQ(socket.native_handle(), held);
}

TEST(TcpKeepAlive, TheProbesStartAfterTheIdleTimeAndRepeatAtTheInterval) {
  asio::io_context io;
  tcp::socket socket(io);
  ASSERT_FALSE(open_cloexec(socket, tcp::v4()));
  // Two different, unusual numbers: swapped arguments or values left at the system's defaults
  // would fail below.
  const auto set = keep_alive(socket, std::chrono::seconds(37), std::chrono::seconds(11));
  ASSERT_TRUE(set.ok()) << set.error().message;
  const auto option = [&](int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    // EXPECT, as ASSERT can't be used in a lambda that returns a value; after a failed read the 0
    // matches none of the expected values.
    EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &size), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 37);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 11);
}

TEST(TcpKeepAlive, AClosedSocketIsTheSystemsWords) {
  asio::io_context io;
  tcp::socket socket(io);
  // The socket was never opened, so there is no descriptor to set options on, and the error
  // carries the system's text for EBADF.
  const auto set = keep_alive(socket, std::chrono::seconds(30), std::chrono::seconds(10));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message, "Bad file descriptor");
}

}  // namespace
}  // namespace korvel::platform
