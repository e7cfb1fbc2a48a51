/*
 * Walks the linked list that getifaddrs allocates, copies out its IPv4 addresses and frees the
 * list.
 */
#include "platform/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace korvel::platform {

InterfaceIpv4Addresses list_interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {{}, std::string(std::strerror(errno))};
  InterfaceIpv4Addresses out;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, so that is tested before the
    // family.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    out.addresses.push_back(ntohl(address->sin_addr.s_addr));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace korvel::platform
