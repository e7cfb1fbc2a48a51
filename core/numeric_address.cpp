/*
 * Parses a numeric address into sixteen bytes for both families, with IPv4 stored behind the
 * ::ffff: prefix and the family field telling the two apart. A colon anywhere selects the IPv6
 * parser, which splits the text at "::", reads each side as groups and hands a dotted tail to the
 * IPv4 parser. The whole text must be used up: a port, brackets, a zone or white space gives no
 * address.
 */
#include "core/numeric_address.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvel {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a.b.c.d" into four bytes.
std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t part = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    // Three digits at most keep the value under 1000, so it can't overflow. In "1234.0.0.1" the 4
    // is left over and fails the test for a dot.
    while (digits < text.size() && is_digit(text[digits]) && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    // "0" is accepted but "01" is not, as some parsers read a leading zero as octal.
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    bytes[part++] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
    // Leaves before a dot is looked for; whatever follows the fourth part, as in "1.2.3.4.5", is
    // caught by the test after the loop.
    if (part == 4) break;
    if (text.empty() || text[0] != '.') return std::nullopt;
    text.remove_prefix(1);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

// The groups of one side of "::" (or of the whole text), each 16 bits; an IPv4 tail, allowed only
// where `last` says this side ends the text, is two. None for an empty group or a bad one.
std::optional<std::vector<std::uint16_t>> ipv6_groups(std::string_view side, bool last) {
  std::vector<std::uint16_t> groups;
  // An empty side is valid and holds no groups: "::1" has an empty head, and "::" has both sides
  // empty.
  if (side.empty()) return groups;
  while (true) {
    const std::size_t end = side.find(':');
    const std::string_view group = side.substr(0, end);
    if (end == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
      const auto v4 = ipv4_bytes(group);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return groups;
    }
    // The empty group is what refuses a trailing colon ("1:2:"), a third colon in a row, and a
    // second "::" as in "1::2::3".
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = hex_value(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (end == std::string_view::npos) return groups;
    side.remove_prefix(end + 1);
  }
}

std::optional<NumericAddress> ipv6_address(std::string_view text) {
  const std::size_t gap = text.find("::");
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  if (gap == std::string_view::npos) {
    auto all = ipv6_groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    head = std::move(*all);
  } else {
    const std::string_view after = text.substr(gap + 2);
    auto before_groups = ipv6_groups(text.substr(0, gap), false);
    auto after_groups = ipv6_groups(after, true);
    // Seven groups at most, so "::" stands for at least one group of zeros.
    if (!before_groups || !after_groups || before_groups->size() + after_groups->size() > 7) {
      return std::nullopt;
    }
    head = std::move(*before_groups);
    tail = std::move(*after_groups);
  }
  // The empty braces zero all bytes, so the groups that "::" stands for need no writing.
  NumericAddress address{NumericAddress::Family::ipv6, {}};
  const auto put = [&](std::size_t at, std::uint16_t group) {
    address.bytes[2 * at] = static_cast<std::uint8_t>(group >> 8);
    address.bytes[2 * at + 1] = static_cast<std::uint8_t>(group & 0xff);
  };
  for (std::size_t at = 0; at < head.size(); ++at) put(at, head[at]);
  // The tail is set against the end: in "fe80::1:2" its two groups go to places 6 and 7, which are
  // bytes 12 to 15.
  for (std::size_t at = 0; at < tail.size(); ++at) put(8 - tail.size() + at, tail[at]);
  return address;
}

}  // namespace

std::optional<NumericAddress> numeric_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ipv6_address(text);
  const auto v4 = ipv4_bytes(text);
  if (!v4) return std::nullopt;
  NumericAddress address{NumericAddress::Family::ipv4, {}};
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
  // The four IPv4 bytes follow the twelve of the prefix and fill the array to its end.
  std::copy(v4->begin(), v4->end(), address.bytes.begin() + 12);
  return address;
}

}  // namespace korvel
