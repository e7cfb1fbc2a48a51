// The connect to a local port that gives up at its deadline.
#include "platform/loopback_probe.h"
#include "core/files/handle_linux.h"
#include "core/files/socket_handle_linux.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <vector>

namespace korvel::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A loopback port of this process's own, bound and listening with `backlog` or only bound.
struct OwnPort {
  // Closed with the struct, so a test keeps the port taken for as long as its `OwnPort` lives.
  files::UniqueFd fd = files::own_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::uint16_t port = 0;

  // A constructor cannot use the fatal gtest assertions, so a failed step leaves `port` at 0 and
  // each test checks for that before it goes on. With no `backlog` the listen step is skipped by
  // the short circuit.
  explicit OwnPort(std::optional<int> backlog) {
    // The port stays 0 here, which lets the kernel pick a free one; `getsockname` then reads the
    // chosen port back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_of(fd), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (backlog && ::listen(fd_of(fd), *backlog) != 0) ||
        ::getsockname(fd_of(fd), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
};

TEST(LoopbackProbe, ConnectsToAListenerAndTellsARefusalFromSilence) {
  const OwnPort listening(8);
  ASSERT_NE(listening.port, 0);
  const auto taken = connect_loopback(listening.port, steady_clock::now() + milliseconds(2000));
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_TRUE(taken->valid());

  // Binding alone keeps the port from being given to another socket, while the kernel still
  // refuses connections to it. That makes the refusal certain, which a port number picked by hand
  // would not be.
  const OwnPort bound_only(std::nullopt);
  ASSERT_NE(bound_only.port, 0);
  const auto refused = connect_loopback(bound_only.port, steady_clock::now() + milliseconds(2000));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "connection refused");

  // A listener whose queue is full and that never accepts: the handshake never completes, and
  // the probe gives up at its deadline.
  const OwnPort full(0);
  ASSERT_NE(full.port, 0);
  std::vector<files::UniqueSocket> queued;
  // Linux still queues a connection with a backlog of 0, so the first connect may succeed. The
  // loop goes on until one runs out its 100 ms, which shows that the queue is full.
  for (int i = 0; i < 8; ++i) {
    auto one = connect_loopback(full.port, steady_clock::now() + milliseconds(100));
    if (!one) break;
    queued.push_back(std::move(*one));
  }
  const auto silent = connect_loopback(full.port, steady_clock::now() + milliseconds(200));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "no answer on the port");
}

TEST(LoopbackProbe, ConnectsToANumericAddressOnlyAndNeverLooksANameUp) {
  files::UniqueFd v6 = files::own_fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(fd_of(v6), reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(fd_of(v6), 8), 0);
  ASSERT_EQ(::getsockname(fd_of(v6), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const auto deadline = steady_clock::now() + milliseconds(2000);
  const auto taken = connect_numeric_address("::1", ntohs(address.sin6_port), deadline);
  ASSERT_TRUE(taken) << taken.error().message;
  // "localhost" would resolve on most machines, so its refusal shows that the text is judged by
  // its form and not looked up.
  for (const char* name : {"localhost", "example.invalid", "", "127.0.0.1 "}) {
    SCOPED_TRACE(name);
    const auto refused = connect_numeric_address(name, 80, deadline);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "not a numeric address");
  }
}

TEST(LoopbackProbe, TellsAPortSomethingHoldsFromAFreeOne) {
  const OwnPort held(8);
  ASSERT_NE(held.port, 0);
  EXPECT_FALSE(can_listen_on(held.port, ListenOn::loopback));
  EXPECT_FALSE(can_listen_on(held.port, ListenOn::any_address));
  OwnPort freed(std::nullopt);
  const std::uint16_t port = freed.port;
  ASSERT_NE(port, 0);
  // The descriptor must be closed before the probes, or the test's own socket would hold the port.
  // The number was copied out above.
  freed.fd.close();
  EXPECT_TRUE(can_listen_on(port, ListenOn::loopback));
  EXPECT_TRUE(can_listen_on(port, ListenOn::any_address));
  // The probe's own socket is closed again: the port stays free.
  EXPECT_TRUE(can_listen_on(port, ListenOn::loopback));
}

}  // namespace
}  // namespace korvel::platform
