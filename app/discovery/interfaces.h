#pragma once

// This machine's IPv4 addresses, as the interface list gives them.

#include <optional>
#include <string>
#include <vector>

#include "app/discovery/source_inputs.h"

namespace korvel::app::discovery {

// Every IPv4 address of every interface, in the order the system lists them; the failure text
// when the list cannot be had.
struct InterfaceAddresses {
  std::vector<Ipv4> addresses;
  std::optional<std::string> error;
};
InterfaceAddresses list_ipv4_addresses();

}  // namespace korvel::app::discovery
