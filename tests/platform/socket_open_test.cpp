// The sockets opened for a library: close-on-exec, and a TCP one bounded in the time its bytes
// may stay unacknowledged; no other kind carries the bound. The program's own TCP sockets take
// the same bound.
#include "platform/socket_open.h"
#include "core/files/socket_handle_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <boost/asio/io_context.hpp>

#include <optional>

namespace korvel::platform {
namespace {

// The socket's TCP_USER_TIMEOUT in milliseconds; none where the socket has no such option.
std::optional<unsigned int> user_timeout_ms(int fd) {
  unsigned int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &value, &size) != 0) return std::nullopt;
  return value;
}

const unsigned int kBoundMs = static_cast<unsigned int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(kUnacknowledgedBytesLimit).count());

TEST(SocketOpen, ATcpSocketForALibraryCarriesTheBound) {
  const unsigned int bound = kBoundMs;
  struct Case {
    int family;
    int type;
    std::optional<unsigned int> expected;
  };
  const Case cases[] = {
      {AF_INET, SOCK_STREAM, bound},
      {AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, bound},
      // A datagram socket has no unacknowledged bytes to bound.
      {AF_INET, SOCK_DGRAM, std::nullopt},
  };
  for (const Case& c : cases) {
    const files::UniqueSocket fd = open_socket_for_library(c.family, c.type, 0);
    ASSERT_TRUE(fd.valid()) << c.family << " " << c.type;
    EXPECT_NE(::fcntl(fd_of(fd), F_GETFD) & FD_CLOEXEC, 0);
    const auto timeout = user_timeout_ms(fd_of(fd));
    if (c.expected) {
      EXPECT_EQ(timeout, c.expected) << c.family << " " << c.type;
    } else {
      EXPECT_TRUE(!timeout || *timeout == 0) << c.family << " " << c.type;
    }
  }
}

TEST(SocketOpen, TheProgramsOwnTcpSocketTakesTheBound) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  ASSERT_TRUE(bound_unacknowledged_bytes(socket));
  EXPECT_EQ(user_timeout_ms(socket.native_handle()), kBoundMs);
}

}  // namespace
}  // namespace korvel::platform
