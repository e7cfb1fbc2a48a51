#pragma once

// Whether a host names this machine's loopback, the one rule for both programs: a plain
// connection goes only to such a host, and a listener found there is this machine's own.

#include <span>
#include <string_view>

namespace korvel {

// `host` as a user or a URL writes it: white space around it and brackets around an IPv6 address
// are allowed, as is an IPv6 zone (`::1%lo`). Loopback are the name "localhost" in any letter
// case, IPv4 addresses of 127.0.0.0/8, ::1 and the IPv4-mapped addresses of 127.0.0.0/8, in any
// of their written forms (`0:0:0:0:0:0:0:1`, `::ffff:7f00:1`); the text is read by the address
// parser, so one that only begins like such an address (`127.0.0.1.example`, `::1x`) is none.
bool is_loopback_host(std::string_view host);

// The same for an address as its bytes: 4 of IPv4 or 16 of IPv6 (any other length is none).
bool is_loopback_address(std::span<const unsigned char> address);

}  // namespace korvel
