// The one reading of a numeric IP address, the same on every system.
#include "core/numeric_address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace {

using Bytes = std::array<std::uint8_t, 16>;

Bytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

TEST(NumericAddress, ReadsEveryWrittenFormOfBothFamilies) {
  struct Case {
    const char* text;
    NumericAddress::Family family;
    Bytes bytes;
  };
  using enum NumericAddress::Family;
  const std::vector<Case> cases = {
      {"127.0.0.1", ipv4, mapped(127, 0, 0, 1)},
      {"0.0.0.0", ipv4, mapped(0, 0, 0, 0)},
      {"255.255.255.255", ipv4, mapped(255, 255, 255, 255)},
      {"::1", ipv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::", ipv6, {}},
      {"0:0:0:0:0:0:0:1", ipv6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"FE80::aB:1", ipv6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0, 1}},
      {"1::", ipv6, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1:2:3:4:5:6:7::", ipv6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"::2:3:4:5:6:7:8", ipv6, {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      // The mapped form stays IPv6: a socket of that family is what it names.
      {"::ffff:127.0.0.1", ipv6, mapped(127, 0, 0, 1)},
      {"::ffff:7f00:1", ipv6, mapped(127, 0, 0, 1)},
      {"1:2:3:4:5:6:1.2.3.4", ipv6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = numeric_address(c.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->family, c.family);
    EXPECT_EQ(read->bytes, c.bytes);
  }
}

// Each is an address to some system's parser (a short or octal IPv4 form, a zone, a port), or
// only begins like one: read by one rule, none is an address anywhere.
TEST(NumericAddress, RefusesWhatOnlyLooksLikeAnAddress) {
  for (const char* text : {"",
                           "localhost",
                           "127.1",
                           "127.0.0",
                           "127.0.0.1.",
                           "127.0.0.1.5",
                           "0x7f.0.0.1",
                           "0177.0.0.1",
                           "01.2.3.4",
                           "256.0.0.1",
                           "1.2.3.1000",
                           " 127.0.0.1",
                           "127.0.0.1 ",
                           "127.0.0.1:80",
                           "[::1]",
                           "::1%lo",
                           "::1%1",
                           ":::",
                           ":1",
                           "1:",
                           "1::2::3",
                           "12345::",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7",
                           "1:2:3:4:5:6:7::8",
                           "::g",
                           "1.2.3.4::",
                           "::1.2.3.4:1",
                           "::1.2.3",
                           "1:2:3:4:5:6:7:1.2.3.4"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(numeric_address(text), std::nullopt);
  }
  EXPECT_EQ(numeric_address(std::string("127.0.0.1\0", 10)), std::nullopt);
}

}  // namespace
}  // namespace korvel
