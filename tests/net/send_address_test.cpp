#include "core/net/send_address.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

#include "net/dial.h"

namespace korvel::net {
namespace {

namespace ip = boost::asio::ip;

// Every kind, as each party may name it: what is refused, and the words it is refused in.
TEST(SendAddress, EachKindAsEachPartyNamesIt) {
  struct Case {
    const char* address;
    AddressKind kind;
    // The refusal's reason for a user's or the network's address, and for a peer's; empty where
    // it may be sent to.
    const char* for_user;
    const char* for_peer;
  };
  const char* multicast = "a multicast address";
  const char* broadcast = "a broadcast address";
  const char* unspecified = "an unspecified address";
  const char* loopback = "a loopback address, which a peer cannot mean";
  const char* link_local = "a link-local address, which a peer cannot mean";
  const Case cases[] = {
      {"203.0.113.7", AddressKind::unicast, "", ""},
      {"10.99.0.7", AddressKind::unicast, "", ""},
      {"2001:db8::1", AddressKind::unicast, "", ""},
      {"224.0.0.251", AddressKind::multicast, multicast, multicast},
      {"239.255.255.250", AddressKind::multicast, multicast, multicast},
      {"ff02::fb", AddressKind::multicast, multicast, multicast},
      {"::ffff:224.0.0.251", AddressKind::multicast, multicast, multicast},
      {"255.255.255.255", AddressKind::broadcast, broadcast, broadcast},
      {"0.0.0.0", AddressKind::unspecified, unspecified, unspecified},
      {"::", AddressKind::unspecified, unspecified, unspecified},
      {"127.0.0.1", AddressKind::loopback, "", loopback},
      {"127.8.9.10", AddressKind::loopback, "", loopback},
      {"::1", AddressKind::loopback, "", loopback},
      {"::ffff:127.0.0.1", AddressKind::loopback, "", loopback},
      {"169.254.1.2", AddressKind::link_local, "", link_local},
      {"fe80::1", AddressKind::link_local, "", link_local},
  };
  for (const auto& c : cases) {
    const auto address = ip::make_address(c.address);
    EXPECT_EQ(address_kind(address), c.kind) << c.address;
    for (const auto& [named_by, why] :
         {std::pair{NamedBy::user, c.for_user}, std::pair{NamedBy::network, c.for_user},
          std::pair{NamedBy::peer, c.for_peer}}) {
      const auto judged = may_send_to(address, 5353, named_by);
      if (std::string(why).empty()) {
        EXPECT_TRUE(judged) << c.address;
        continue;
      }
      ASSERT_FALSE(judged) << c.address;
      const std::string shown =
          address.is_v6() ? "[" + address.to_string() + "]:5353" : address.to_string() + ":5353";
      EXPECT_EQ(judged.error().message, "refused to send to " + shown + ": " + why) << c.address;
    }
  }
}

// A dial to a group address is refused in words naming it, before any connection is tried.
TEST(SendAddress, ADialToAGroupAddressIsRefusedNamingIt) {
  boost::asio::io_context io;
  DialTarget target;
  target.host = "224.0.0.251";
  target.port = 5353;
  std::optional<Result<DialedWebSocket, DialError>> result;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        result.emplace(co_await dial_node_websocket(target));
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().full_text(),
            "failed to connect to wss://224.0.0.251:5353/ws: refused to send to 224.0.0.251:5353: "
            "a multicast address");
}

}  // namespace
}  // namespace korvel::net
