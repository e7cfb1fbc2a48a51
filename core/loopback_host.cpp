/*
 * Reduces a host's text to address bytes and judges those, so that different spellings of one
 * address get the same answer. White space and brackets come off first, then "localhost" is
 * matched by name, and anything else must parse as an address. No name is looked up.
 */
#include "core/loopback_host.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <string>

#include "core/text_case.h"
#include "core/text_trim.h"

namespace korvel {

namespace {

std::string_view without_brackets(std::string_view host) {
  // The size is tested first because front() on an empty view is undefined. "[]" becomes an empty
  // text, which the IPv4 parser refuses.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

bool is_loopback_address(std::span<const unsigned char> address) {
  if (address.size() == 4) return address[0] == 127;
  if (address.size() != 16) return false;
  const auto zero = [](unsigned char byte) { return byte == 0; };
  if (std::all_of(address.begin(), address.begin() + 10, zero) && address[10] == 0xff &&
      address[11] == 0xff) {
    return address[12] == 127;  // IPv4-mapped
  }
  return std::all_of(address.begin(), address.begin() + 15, zero) && address[15] == 1;
}

bool is_loopback_host(std::string_view host) {
  std::string_view bare = without_brackets(trim_ascii_space(host));
  if (equal_ignoring_ascii_case(bare, "localhost")) return true;
  boost::system::error_code invalid;
  // IPv6 text holds at least one colon and IPv4 text none, which settles the parser.
  if (bare.find(':') == std::string_view::npos) {
    const auto address = boost::asio::ip::make_address_v4(std::string(bare), invalid);
    return !invalid && is_loopback_address(address.to_bytes());
  }
  // A zone names the interface an address is reached on; it leaves the address what it is.
  if (const auto zone = bare.find('%'); zone != std::string_view::npos) {
    // "::1%lo" is parsed as "::1", while "::1%" names no zone and is refused.
    if (zone + 1 == bare.size()) return false;
    bare = bare.substr(0, zone);
  }
  const auto address = boost::asio::ip::make_address_v6(std::string(bare), invalid);
  return !invalid && is_loopback_address(address.to_bytes());
}

}  // namespace korvel
