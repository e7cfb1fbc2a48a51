/*
 * Hands on the platform's interface list as the scan's own type, moving both addresses and failure
 * text.
 */
#include "app/discovery/interfaces.h"

#include "platform/interface_addresses.h"

namespace korvel::app::discovery {

InterfaceAddresses list_ipv4_addresses() {
  auto listed = platform::list_interface_ipv4_addresses();
  return {std::move(listed.addresses), std::move(listed.error)};
}

}  // namespace korvel::app::discovery
