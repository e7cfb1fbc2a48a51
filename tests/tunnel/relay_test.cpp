/*
 * Checks the text and byte forms the relay code reads and writes: a URL split into host and port,
 * an endpoint carried through its encoding and back, and the framing of a datagram. The accepted
 * wire cases feed what one function writes to the one that reads it, so they hold the two to each
 * other and not to fixed bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/quic/endpoint.h"
#include "tunnel/quic/relay_wire.h"

namespace korvel::tunnel {
namespace {

TEST(RelayUrl, Forms) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    std::uint16_t port;
  };
  // A URL without a port gets 8443, IPv6 hosts included. The scheme is matched in any case, path
  // and fragment are dropped, and an IPv6 host loses its brackets. 65536 is one past the largest
  // 16-bit port.
  const std::vector<Case> cases = {
      {"https://relay.example:8443", true, "relay.example", 8443},
      {"https://relay.example", true, "relay.example", 8443},
      {"HTTP://127.0.0.1:9000/path?x#y", true, "127.0.0.1", 9000},
      {"https://[::1]:7000", true, "::1", 7000},
      {"https://[::1]", true, "::1", 8443},
      {"", false, "", 0},
      {"relay.example:8443", false, "", 0},
      {"ftp://relay.example", false, "", 0},
      {"https://", false, "", 0},
      {"https://:8443", false, "", 0},
      {"https://user@relay.example", false, "", 0},
      {"https://relay.example:65536", false, "", 0},
      {"https://relay.example:80a", false, "", 0},
      {"https://[::1:80", false, "", 0},
  };
  for (const Case& c : cases) {
    auto url = quic::parse_relay_url(c.text);
    ASSERT_EQ(url.ok(), c.ok) << c.text;
    // A refused URL has no value to look into, so its host and port columns go unread.
    if (!c.ok) continue;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
  }
}

TEST(RelayWire, AddressesSurviveTheirEncoding) {
  namespace ip = boost::asio::ip;
  const std::vector<ip::udp::endpoint> endpoints = {
      {ip::make_address("127.0.0.1"), 1},
      {ip::make_address("192.168.4.20"), 65535},
      {ip::make_address("::1"), 9178},
      {ip::make_address("fe80::1234"), 443},
  };
  for (const auto& endpoint : endpoints) {
    const auto encoded = relay::encode_address(endpoint);
    EXPECT_EQ(relay::decode_address(encoded), endpoint) << endpoint;
  }
}

TEST(RelayWire, OnlyRelayDatagramsAreRead) {
  const std::array<std::uint8_t, 3> body = {1, 2, 3};
  const std::string good = relay::datagram(relay::Kind::to_node, body);
  auto parsed = relay::parse({reinterpret_cast<const std::uint8_t*>(good.data()), good.size()});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, relay::Kind::to_node);
  EXPECT_EQ(std::vector<std::uint8_t>(parsed->body.begin(), parsed->body.end()),
            std::vector<std::uint8_t>(body.begin(), body.end()));
  // The explicit length 5 keeps the zero byte after KRL1, where a plain literal would end. A fifth
  // byte of 0 or 9 is refused, as is a missing one.
  const std::vector<std::string> bad = {"", "KRL1", std::string("KRL1\x00", 5),
                                        std::string("KRL1\x09", 5), std::string("KRL2\x05", 5)};
  for (const std::string& text : bad) {
    EXPECT_FALSE(relay::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
        << text.size();
  }
}

}  // namespace
}  // namespace korvel::tunnel
