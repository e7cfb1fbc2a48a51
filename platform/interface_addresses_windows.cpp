#include "platform/interface_addresses.h"

// Winsock before the helper API, which needs its types.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <memory>

#include "core/files/os_error_windows.h"

namespace korvel::platform {

namespace {

// The list's size grows between two asks when an interface comes meanwhile: a few asks, each
// with the size the last one named.
constexpr int kAsks = 4;
constexpr ULONG kFirstSize = 16 * 1024;

}  // namespace

InterfaceIpv4Addresses list_interface_ipv4_addresses() {
  ULONG size = kFirstSize;
  std::unique_ptr<unsigned char[]> buffer;
  ULONG got = ERROR_BUFFER_OVERFLOW;
  for (int ask = 0; ask < kAsks && got == ERROR_BUFFER_OVERFLOW; ++ask) {
    buffer = std::make_unique<unsigned char[]>(size);
    got = ::GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
  }
  if (got == ERROR_NO_DATA) return {};
  if (got != NO_ERROR) return {{}, files::os_error_text(got)};
  InterfaceIpv4Addresses out;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (!address || address->sa_family != AF_INET) continue;
      out.addresses.push_back(
          ::ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    }
  }
  return out;
}

}  // namespace korvel::platform
