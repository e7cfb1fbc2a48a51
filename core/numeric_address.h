#pragma once

// An IP address written in numbers, read by one rule on every system: the text a user, a setting
// or a peer gives is an address, or not one, whichever system's parser would have been asked.
// Nothing is ever looked up.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

struct NumericAddress {
  enum class Family { ipv4, ipv6 };
  Family family = Family::ipv4;
  // The address's 16 bytes, an IPv4 address kept IPv4-mapped (::ffff:a.b.c.d): its own four are
  // the last.
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const NumericAddress&) const = default;
};

// IPv4: four decimal parts of 0 to 255, none with a leading zero ("127.0.0.1"); IPv6: eight groups
// of one to four hexadecimal digits, a run of them written "::" at most once, the last 32 bits
// also as IPv4 ("::1", "::ffff:127.0.0.1"). None for any other text: white space, brackets, a
// zone ("::1%lo"), a port, a short IPv4 form ("127.1") or a name ("localhost").
std::optional<NumericAddress> numeric_address(std::string_view text);

}  // namespace korvel
