#pragma once

// The addresses this machine's network interfaces hold.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

// Every IPv4 address of every interface (host order: 10.0.0.1 is 0x0a000001), in the order the
// system lists them; the system's words when the list cannot be had.
struct InterfaceIpv4Addresses {
  std::vector<std::uint32_t> addresses;
  std::optional<std::string> error;
};
InterfaceIpv4Addresses list_interface_ipv4_addresses();

}  // namespace korvel::platform
