/*
 * Checks the two steps from typed text to a lookup key: `parse_node_address` splits host and port,
 * and `node_address_key` gives each host one spelling.
 */
#include "node/node_address.h"

#include <gtest/gtest.h>

namespace korvel::node {
namespace {

// An `expected` without a value means that the text must be rejected.
struct ParseCase {
  const char* text;
  std::optional<NodeAddress> expected;
};

// Surrounding whitespace is dropped, a missing port becomes 9178, and the host keeps its letter
// case and brackets. A colon with nothing valid after it is an error, not a request for the
// default port. An empty host is accepted when a port follows.
TEST(NodeAddress, ParsesTheFormsUsersType) {
  const ParseCase cases[] = {
      {"node-a:9000", NodeAddress{"node-a", 9000}},
      {"  Node-A:80 \n", NodeAddress{"Node-A", 80}},
      {"node-a", NodeAddress{"node-a", 9178}},
      {"[fd00::1]:9178", NodeAddress{"[fd00::1]", 9178}},
      {"[::1]", NodeAddress{"[::1]", 9178}},
      {":9000", NodeAddress{"", 9000}},
      {"node-a:+80", NodeAddress{"node-a", 80}},
      {"node-a:0080", NodeAddress{"node-a", 80}},
      {"node-a:65535", NodeAddress{"node-a", 65535}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"node-a:", std::nullopt},
      {"node-a:70000", std::nullopt},
      {"node-a:65536", std::nullopt},
      {"node-a:+", std::nullopt},
      {"node-a:-1", std::nullopt},
      {"node-a:80x", std::nullopt},
      {"node-a:8 0", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      // An unbracketed IPv6 address splits at its first colon, and the rest is no port.
      {"fd00::1:9178", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make blank and padded inputs visible in a failure message.
    EXPECT_EQ(parse_node_address(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Brackets are added to a bare IPv6 host because "::1:9178" would not show where the address ends.
// "::1" and "[::1]" therefore share one key.
TEST(NodeAddress, KeyIgnoresLetterCaseAndBracketsBareIpv6) {
  const struct {
    const char* host;
    std::uint16_t port;
    const char* key;
  } cases[] = {
      {"EXAMPLE.Host", 9178, "example.host:9178"},
      {"example.host", 9178, "example.host:9178"},
      {" Node-A ", 9178, "node-a:9178"},
      {"::1", 9178, "[::1]:9178"},
      {"[::1]", 9178, "[::1]:9178"},
      {"FD00::AB", 80, "[fd00::ab]:80"},
      {"Ünïcode.HOST", 1, "Ünïcode.host:1"},  // only ASCII letters are lowered
      {"192.168.1.10", 9178, "192.168.1.10:9178"},
  };
  for (const auto& c : cases) EXPECT_EQ(node_address_key(c.host, c.port), c.key) << c.host;
}

}  // namespace
}  // namespace korvel::node
