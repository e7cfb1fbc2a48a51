// Which account owns a TCP socket of this machine: the tables' lines as the kernel prints them,
// and real sockets of this account and of another (uid 65534).
#include "platform/local_boundary/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/files/os_error.h"
#include "tests/support/other_account_port.h"

namespace korvel::platform::local_boundary {
namespace {

TcpEndpoint endpoint(const char* address, std::uint16_t port) {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return *tcp_endpoint(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  }
  EXPECT_EQ(::inet_pton(AF_INET6, address, &v6.sin6_addr), 1) << address;
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  return *tcp_endpoint(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

// Lines of /proc/net/tcp and /proc/net/tcp6 as a little-endian machine prints them.
constexpr const char* kListenV4Any =
    "   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1092 1 000000005fa5ac3e 100 0 0 10 0";
constexpr const char* kListenV4Loopback =
    "   1: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 "
    "5521 1 0000000000000000 100 0 0 10 0";
constexpr const char* kListenV4Elsewhere =
    "   2: 0100000A:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "5522 1 0000000000000000 100 0 0 10 0";
constexpr const char* kEstablishedV4 =
    "   3: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "5523 1 0000000000000000 20 4 30 10 -1";
constexpr const char* kListenV6Any =
    "   0: 00000000000000000000000000000000:1F91 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 6001 1 0000000000000000 100 0 0 10 0";
constexpr const char* kListenV6Loopback =
    "   1: 00000000000000000000000001000000:1F92 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1001        0 6002 1 0000000000000000 100 0 0 10 0";
// An IPv4 client on a dual-stack listener: the accepted socket's addresses are IPv4-mapped.
constexpr const char* kEstablishedMapped =
    "   2: 0000000000000000FFFF00000100007F:1F91 0000000000000000FFFF00000100007F:C350 01 "
    "00000000:00000000 00:00000000 00000000  1000        0 6003 1 0000000000000000 20 4 30 10 -1";

TEST(SocketOwnerTable, ReadsTheKernelsLinesAndNothingElse) {
  struct Case {
    const char* line;
    std::optional<TcpSocketEntry> entry;
  };
  const Case cases[] = {
      {kListenV4Any, TcpSocketEntry{endpoint("0.0.0.0", 2024), endpoint("0.0.0.0", 0), 0x0A, 0}},
      {kEstablishedV4,
       TcpSocketEntry{endpoint("127.0.0.1", 8080), endpoint("127.0.0.1", 54321), 0x01, 65534}},
      {kListenV6Loopback, TcpSocketEntry{endpoint("::1", 8082), endpoint("::", 0), 0x0A, 1001}},
      {kEstablishedMapped, TcpSocketEntry{endpoint("127.0.0.1", 8081),
                                          endpoint("::ffff:127.0.0.1", 50000), 0x01, 1000}},
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
       "inode",
       std::nullopt},
      {"", std::nullopt},
      // Cut short, a bad address, a port of five digits, a uid that is not a number.
      {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000", std::nullopt},
      {"   0: 0100007G:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1",
       std::nullopt},
      {"   0: 0100007F:11F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1",
       std::nullopt},
      {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000 -1 0 1",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_tcp_table_line(c.line);
    ASSERT_EQ(parsed.has_value(), c.entry.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->local, c.entry->local) << c.line;
    EXPECT_EQ(parsed->remote, c.entry->remote) << c.line;
    EXPECT_EQ(parsed->state, c.entry->state) << c.line;
    EXPECT_EQ(parsed->uid, c.entry->uid) << c.line;
  }
}

TEST(SocketOwnerTable, FindsTheListenersALoopbackConnectionReachesAndTheOtherEndOfAConnection) {
  std::vector<TcpSocketEntry> table;
  for (const char* line : {kListenV4Any, kListenV4Loopback, kListenV4Elsewhere, kEstablishedV4,
                           kListenV6Any, kListenV6Loopback, kEstablishedMapped}) {
    table.push_back(*parse_tcp_table_line(line));
  }
  // Port 8080: only the loopback listener; the one on 10.0.0.1 is not reached from loopback.
  EXPECT_EQ(loopback_listener_owners_in(table, 8080), std::vector<std::uint32_t>{65534});
  EXPECT_EQ(loopback_listener_owners_in(table, 2024), std::vector<std::uint32_t>{0});
  EXPECT_EQ(loopback_listener_owners_in(table, 8081), std::vector<std::uint32_t>{1000});
  EXPECT_EQ(loopback_listener_owners_in(table, 8082), std::vector<std::uint32_t>{1001});
  EXPECT_TRUE(loopback_listener_owners_in(table, 9999).empty());

  // This side's getsockname() and getpeername(): the entry with the two swapped answers.
  EXPECT_EQ(peer_socket_owner_in(table, endpoint("127.0.0.1", 54321), endpoint("127.0.0.1", 8080)),
            65534u);
  // An IPv4 client of a dual-stack listener, seen from the client: the mapped entry matches.
  EXPECT_EQ(peer_socket_owner_in(table, endpoint("127.0.0.1", 50000), endpoint("127.0.0.1", 8081)),
            1000u);
  // The listening socket itself is never the other end, nor is this side's own entry.
  EXPECT_FALSE(peer_socket_owner_in(table, endpoint("0.0.0.0", 0), endpoint("127.0.0.1", 8080)));
  EXPECT_FALSE(
      peer_socket_owner_in(table, endpoint("127.0.0.1", 8080), endpoint("127.0.0.1", 54321)));
}

// A listening socket on a loopback or dual-stack address, with the port it got.
struct Listener {
  files::UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on(const char* address) {
  const TcpEndpoint where = endpoint(address, 0);
  const bool v4 = std::strchr(address, ':') == nullptr;
  Listener listener{
      files::UniqueFd(::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, where.address.data() + 12, 4);
    size = sizeof *in;
  } else {
    auto* in = reinterpret_cast<sockaddr_in6*>(&storage);
    in->sin6_family = AF_INET6;
    std::memcpy(&in->sin6_addr, where.address.data(), 16);
    size = sizeof *in;
  }
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      ::listen(listener.fd.get(), 8) != 0 ||
      ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    return Listener{};
  }
  listener.port = ntohs(v4 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                           : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return listener;
}

// A connection to 127.0.0.1, or to ::1 with `v6`.
files::UniqueFd connect_to(std::uint16_t port, bool v6 = false) {
  files::UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in v4_address{};
  v4_address.sin_family = AF_INET;
  v4_address.sin_port = htons(port);
  v4_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6_address{};
  v6_address.sin6_family = AF_INET6;
  v6_address.sin6_port = htons(port);
  v6_address.sin6_addr = in6addr_loopback;
  const int connected =
      v6 ? ::connect(fd.get(), reinterpret_cast<sockaddr*>(&v6_address), sizeof v6_address)
         : ::connect(fd.get(), reinterpret_cast<sockaddr*>(&v4_address), sizeof v4_address);
  if (connected != 0) return {};
  return fd;
}

TEST(SocketOwner, AnswersThisAccountForItsOwnListenerAndBothEndsOfAConnection) {
  const auto self = static_cast<std::uint32_t>(::geteuid());
  for (const char* address : {"127.0.0.1", "::", "::1"}) {
    SCOPED_TRACE(address);
    const Listener listener = listen_on(address);
    ASSERT_NE(listener.port, 0);
    const auto owners = loopback_listener_owners(listener.port);
    ASSERT_TRUE(owners) << owners.error().message;
    EXPECT_EQ(*owners, std::vector<std::uint32_t>{self});
    // An IPv4 client reaches the IPv4 and the dual-stack listener, an IPv6 one those on IPv6.
    for (const bool v6 : {false, true}) {
      const bool reached =
          v6 ? std::strcmp(address, "127.0.0.1") != 0 : std::strcmp(address, "::1") != 0;
      if (!reached) continue;
      SCOPED_TRACE(v6 ? "connected over ::1" : "connected over 127.0.0.1");
      const files::UniqueFd client = connect_to(listener.port, v6);
      ASSERT_TRUE(client.valid());
      // Before the listener accepts: the connection waits in its queue.
      const auto queued = peer_socket_owner(client.get());
      ASSERT_TRUE(queued) << queued.error().message;
      EXPECT_EQ(*queued, self);
      const files::UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      ASSERT_TRUE(accepted.valid());
      const auto client_side = peer_socket_owner(accepted.get());
      ASSERT_TRUE(client_side) << client_side.error().message;
      EXPECT_EQ(*client_side, self);
    }
  }
}

TEST(SocketOwner, AnswersTheOtherAccountForItsListener) {
  testing::OtherAccountPort other;
  if (other.port() == 0) GTEST_SKIP() << other.error();
  const auto owners = loopback_listener_owners(other.port());
  ASSERT_TRUE(owners) << owners.error().message;
  EXPECT_EQ(*owners, std::vector<std::uint32_t>{testing::kOtherAccountUid});
  const files::UniqueFd client = connect_to(other.port());
  ASSERT_TRUE(client.valid());
  const auto owner = peer_socket_owner(client.get());
  ASSERT_TRUE(owner) << owner.error().message;
  EXPECT_EQ(*owner, testing::kOtherAccountUid);
  EXPECT_EQ(other.finish(), "");
}

TEST(SocketOwner, RefusesWhatHasNoSocketOnThisMachine) {
  // A port nothing listens on, and a connection that no socket here is the other end of.
  Listener probe = listen_on("127.0.0.1");
  const std::uint16_t free_port = probe.port;
  probe.fd.close();
  const auto owners = loopback_listener_owners(free_port);
  ASSERT_TRUE(owners) << owners.error().message;
  EXPECT_TRUE(owners->empty());
  const auto none = peer_socket_owner(endpoint("127.0.0.1", 1), endpoint("127.0.0.1", free_port));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SocketOwnerError::Kind::not_found);
}

TEST(SocketOwner, NamesTheAccountWhenTheAccountFileDoes) {
  EXPECT_EQ(account_text(0), "uid 0 (root)");
  EXPECT_EQ(account_text(4000000000u), "uid 4000000000");
}

}  // namespace
}  // namespace korvel::platform::local_boundary
