// Which account owns a TCP socket of this machine, asked of the kernel for real sockets of this
// account and of another (uid 65534), by the blocking form and by the loop's.
#include "platform/local_boundary/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/files/account_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/socket_handle_linux.h"
#include "platform/local_boundary/socket_diag_linux.h"
#include "platform/local_boundary/socket_owner_async.h"
#include "tests/support/other_account_port.h"

namespace korvel::platform::local_boundary {
namespace {

TcpEndpoint endpoint(const char* address, std::uint16_t port) {
  const auto found = numeric_tcp_endpoint(address, port);
  EXPECT_TRUE(found) << address;
  return found.value_or(TcpEndpoint{});
}

// The owner of a connection's other end by the blocking form, or by the loop's on a loop of its
// own.
// The uid an answer names, as the kernel numbers accounts.
Result<std::uint32_t, SocketOwnerError> uid_in(Result<files::AccountId, SocketOwnerError> owner) {
  if (!owner) return std::move(owner).error();
  return static_cast<std::uint32_t>(files::uid_of(*owner));
}

std::vector<std::uint32_t> uids_in(const std::vector<files::AccountId>& owners) {
  std::vector<std::uint32_t> uids;
  for (const files::AccountId& owner : owners) uids.push_back(files::uid_of(owner));
  return uids;
}

Result<std::uint32_t, SocketOwnerError> owner_of(int connected_socket, bool on_loop) {
  if (!on_loop) return uid_in(peer_socket_owner(files::socket_of_fd(connected_socket)));
  boost::asio::io_context loop;
  std::optional<Result<files::AccountId, SocketOwnerError>> answer;
  boost::asio::co_spawn(
      loop,
      [&]() -> boost::asio::awaitable<void> {
        answer.emplace(co_await async_peer_socket_owner(files::socket_of_fd(connected_socket)));
      },
      boost::asio::detached);
  loop.run_for(std::chrono::seconds(10));
  if (!answer) return SocketOwnerError{SocketOwnerError::Kind::unreadable, "no answer on the loop"};
  return uid_in(std::move(*answer));
}

constexpr bool kBothForms[] = {false, true};

// A listening socket on a loopback or dual-stack address, with the port it got.
struct Listener {
  files::UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on(const char* address) {
  const TcpEndpoint where = endpoint(address, 0);
  const bool v4 = std::strchr(address, ':') == nullptr;
  Listener listener{
      files::own_fd(::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))};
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
  if (::bind(fd_of(listener.fd), reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      ::listen(fd_of(listener.fd), 8) != 0 ||
      ::getsockname(fd_of(listener.fd), reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    return Listener{};
  }
  listener.port = ntohs(v4 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                           : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return listener;
}

// A connection to 127.0.0.1, or to ::1 with `v6`.
files::UniqueFd connect_to(std::uint16_t port, bool v6 = false) {
  files::UniqueFd fd =
      files::own_fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in v4_address{};
  v4_address.sin_family = AF_INET;
  v4_address.sin_port = htons(port);
  v4_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6_address{};
  v6_address.sin6_family = AF_INET6;
  v6_address.sin6_port = htons(port);
  v6_address.sin6_addr = in6addr_loopback;
  const int connected =
      v6 ? ::connect(fd_of(fd), reinterpret_cast<sockaddr*>(&v6_address), sizeof v6_address)
         : ::connect(fd_of(fd), reinterpret_cast<sockaddr*>(&v4_address), sizeof v4_address);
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
    EXPECT_EQ(uids_in(*owners), std::vector<std::uint32_t>{self});
    // An IPv4 client reaches the IPv4 and the dual-stack listener, an IPv6 one those on IPv6.
    for (const bool v6 : {false, true}) {
      const bool reached =
          v6 ? std::strcmp(address, "127.0.0.1") != 0 : std::strcmp(address, "::1") != 0;
      if (!reached) continue;
      SCOPED_TRACE(v6 ? "connected over ::1" : "connected over 127.0.0.1");
      for (const bool on_loop : kBothForms) {
        SCOPED_TRACE(on_loop ? "asked on a loop" : "asked blocking");
        const files::UniqueFd client = connect_to(listener.port, v6);
        ASSERT_TRUE(client.valid());
        // Before the listener accepts: the connection waits in its queue.
        const auto queued = owner_of(fd_of(client), on_loop);
        ASSERT_TRUE(queued) << queued.error().message;
        EXPECT_EQ(*queued, self);
        const files::UniqueFd accepted =
            files::own_fd(::accept4(fd_of(listener.fd), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted.valid());
        const auto client_side = owner_of(fd_of(accepted), on_loop);
        ASSERT_TRUE(client_side) << client_side.error().message;
        EXPECT_EQ(*client_side, self);
      }
    }
  }
}

TEST(SocketOwner, AnswersTheOtherAccountForItsListener) {
  testing::OtherAccountPort other;
  if (other.port() == 0) GTEST_SKIP() << other.error();
  const auto owners = loopback_listener_owners(other.port());
  ASSERT_TRUE(owners) << owners.error().message;
  EXPECT_EQ(uids_in(*owners), std::vector<std::uint32_t>{testing::kOtherAccountUid});
  for (const bool on_loop : kBothForms) {
    SCOPED_TRACE(on_loop ? "asked on a loop" : "asked blocking");
    const files::UniqueFd client = connect_to(other.port());
    ASSERT_TRUE(client.valid());
    const auto owner = owner_of(fd_of(client), on_loop);
    ASSERT_TRUE(owner) << owner.error().message;
    EXPECT_EQ(*owner, testing::kOtherAccountUid);
  }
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
  // The kernel's lookup of a connection falls back to the listener on its port: a listener is
  // never the other end of a connection.
  const Listener listening = listen_on("127.0.0.1");
  const auto not_the_listener =
      peer_socket_owner(endpoint("127.0.0.1", 1), endpoint("127.0.0.1", listening.port));
  ASSERT_FALSE(not_the_listener);
  EXPECT_EQ(not_the_listener.error().kind, SocketOwnerError::Kind::not_found);
}

TEST(SocketOwner, NeverTakesTheEndOfAClosedConnectionForRoot) {
  // A closed end lingers in TIME_WAIT, which the kernel reports as uid 0: it is gone, not root's.
  const auto self = static_cast<std::uint32_t>(::geteuid());
  const Listener listener = listen_on("127.0.0.1");
  ASSERT_NE(listener.port, 0);
  for (const bool on_loop : kBothForms) {
    SCOPED_TRACE(on_loop ? "asked on a loop" : "asked blocking");
    files::UniqueFd client = connect_to(listener.port);
    ASSERT_TRUE(client.valid());
    const files::UniqueFd accepted =
        files::own_fd(::accept4(fd_of(listener.fd), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    client.close();
    // Until the close is acknowledged the end is still this account's; then it is gone.
    std::optional<Result<std::uint32_t, SocketOwnerError>> owner;
    for (int tries = 0; tries < 200; ++tries) {
      owner = owner_of(fd_of(accepted), on_loop);
      if (!*owner) break;
      EXPECT_EQ(**owner, self);
      ::usleep(5000);
    }
    ASSERT_FALSE(*owner);
    EXPECT_EQ(owner->error().kind, SocketOwnerError::Kind::not_found);
  }
}

// A question about the listeners on `port` whose kernel answer is read out of the way, so that
// what it reads next is what another process sent it alone; and that process's netlink socket,
// with the question's address.
struct ForgedAnswers {
  SocketDiagQuery query;
  files::UniqueFd forger;
  sockaddr_nl to{};

  static std::optional<ForgedAnswers> for_listeners_on(std::uint16_t port) {
    auto query = SocketDiagQuery::listeners_on(port, false);
    EXPECT_TRUE(query) << query.error().message;
    if (!query) return std::nullopt;
    alignas(nlmsghdr) char drained[32768];
    while (::recv(query->descriptor(), drained, sizeof drained, MSG_DONTWAIT) > 0) {
    }
    ForgedAnswers forged{
        std::move(*query),
        files::own_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))};
    socklen_t size = sizeof forged.to;
    EXPECT_EQ(
        ::getsockname(forged.query.descriptor(), reinterpret_cast<sockaddr*>(&forged.to), &size),
        0);
    EXPECT_NE(forged.to.nl_pid, 0u);
    EXPECT_TRUE(forged.forger.valid());
    return forged;
  }

  bool send(const void* bytes, std::size_t size) const {
    return ::sendto(fd_of(forger), bytes, size, 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(size);
  }
};

// Any process may send to a netlink socket once it knows its port id: an answer that does not
// come from the kernel (port id 0) is never taken, though it is shaped as the kernel's and
// carries the question's number.
TEST(SocketOwner, TakesTheSocketTableOnlyFromTheKernel) {
  const Listener listener = listen_on("127.0.0.1");
  ASSERT_NE(listener.port, 0);
  auto forged = ForgedAnswers::for_listeners_on(listener.port);
  ASSERT_TRUE(forged);
  struct {
    nlmsghdr socket_header;
    inet_diag_msg socket;
    nlmsghdr done;
    int done_status;
  } answer{};
  answer.socket_header.nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg));
  answer.socket_header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  answer.socket_header.nlmsg_flags = NLM_F_MULTI;
  answer.socket_header.nlmsg_seq = 1;
  answer.socket.idiag_family = AF_INET;
  answer.socket.idiag_state = 10;  // listening
  answer.socket.id.idiag_sport = htons(listener.port);
  answer.socket.idiag_uid = 4242;
  answer.done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
  answer.done.nlmsg_type = NLMSG_DONE;
  answer.done.nlmsg_flags = NLM_F_MULTI;
  answer.done.nlmsg_seq = 1;
  ASSERT_TRUE(forged->send(&answer, sizeof answer)) << std::strerror(errno);

  const auto read = forged->query.read_ready();
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_FALSE(read->has_value()) << "a forged answer was taken, naming uid "
                                  << (read->value().empty() ? 0 : read->value()[0].uid);
}

// What a question reads is bounded, whoever sent it: past a mebibyte the answer is an error,
// never read on without end.
TEST(SocketOwner, AnAnswerPastItsBoundIsAnError) {
  const Listener listener = listen_on("127.0.0.1");
  ASSERT_NE(listener.port, 0);
  auto forged = ForgedAnswers::for_listeners_on(listener.port);
  ASSERT_TRUE(forged);
  const std::vector<char> junk(16384, 'x');
  std::optional<std::string> refused;
  // Twice the bound at the most, read as it comes.
  for (int sent = 0; sent < 128 && !refused; ++sent) {
    ASSERT_TRUE(forged->send(junk.data(), junk.size())) << std::strerror(errno);
    const auto read = forged->query.read_ready();
    if (!read) refused = read.error().message;
  }
  ASSERT_TRUE(refused) << "two mebibytes were read without end";
  EXPECT_EQ(*refused, "the kernel's socket diagnostics answered more than 1024 KiB");
}

TEST(SocketOwner, NamesTheAccountWhenTheAccountFileDoes) {
  EXPECT_EQ(account_text(files::account_of_uid(0)), "uid 0 (root)");
  EXPECT_EQ(account_text(files::account_of_uid(4000000000u)), "uid 4000000000");
}

}  // namespace
}  // namespace korvel::platform::local_boundary
