// The one rule of which hosts are this machine's loopback: the TLS decision of a dial, the
// plain-http rule of the HTTP client and the discovery's merge all ask it.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "core/loopback_host.h"

namespace korvel {
namespace {

TEST(LoopbackHost, NamesAndAddressesInEveryWrittenForm) {
  struct Case {
    std::string_view host;
    bool loopback;
  };
  const Case cases[] = {
      // IPv4: the whole of 127.0.0.0/8, and nothing either side of it.
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {" 127.9.8.7 ", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"127.0.0.256", false},
      // Short and leading-zero forms the address parser refuses are no address at all.
      {"127.1", false},
      {"127.0.0.01", false},
      // IPv6, written short, long, in brackets, with a zone, mapped from IPv4.
      {"::1", true},
      {"\t::1\n", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"[0000:0000::0001]", true},
      {"::1%lo", true},
      {"[::1%lo]", true},
      {"::ffff:127.0.0.1", true},
      {"[::FFFF:127.1.2.3]", true},
      {"::ffff:7f00:1", true},
      {"::", false},
      {"::2", false},
      {"fe80::1%lo", false},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},  // IPv4-compatible, not mapped
      // Names: "localhost" alone, in any case.
      {"localhost", true},
      {"LOCALHOST", true},
      {"LocalHost", true},
      {"[localhost]", true},
      {"localhost.example", false},
      {"xlocalhost", false},
      {"local host", false},
      {"node-a.example", false},
      // Texts that only begin or end like a loopback host.
      {"127.0.0.1.evil.example", false},
      {"127.evil.example", false},
      {"127.", false},
      {"127.0.0.1:9178", false},
      {"127.0.0.1%lo", false},
      {"::1x", false},
      {"::1%", false},
      {"[::1", false},
      {"::1]", false},
      {"[::1]x", false},
      {"", false},
      {" ", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.host << '"');
    EXPECT_EQ(is_loopback_host(c.host), c.loopback);
  }
}

TEST(LoopbackHost, AddressBytesOfEitherFamily) {
  const std::array<unsigned char, 4> v4_loopback{127, 0, 0, 9};
  const std::array<unsigned char, 4> v4_other{10, 0, 0, 1};
  std::array<unsigned char, 16> v6_loopback{};
  v6_loopback[15] = 1;
  std::array<unsigned char, 16> mapped{};
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 127;
  std::array<unsigned char, 16> mapped_other = mapped;
  mapped_other[12] = 10;
  std::array<unsigned char, 16> compatible{};  // ::127.0.0.1
  compatible[12] = 127;
  compatible[15] = 1;
  EXPECT_TRUE(is_loopback_address(v4_loopback));
  EXPECT_FALSE(is_loopback_address(v4_other));
  EXPECT_TRUE(is_loopback_address(v6_loopback));
  EXPECT_TRUE(is_loopback_address(mapped));
  EXPECT_FALSE(is_loopback_address(mapped_other));
  EXPECT_FALSE(is_loopback_address(compatible));
  EXPECT_FALSE(is_loopback_address(std::span(v6_loopback).first(8)));
}

}  // namespace
}  // namespace korvel
