#include "platform/local_boundary/tcp_endpoints.h"

#include <algorithm>
#include <array>

#include "core/numeric_address.h"

namespace korvel::platform::local_boundary {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<TcpEndpoint> numeric_tcp_endpoint(std::string_view address, std::uint16_t port) {
  const auto read = numeric_address(address);
  if (!read) return std::nullopt;
  return TcpEndpoint{read->bytes, port};
}

TcpEndpoint ipv4_endpoint(const std::uint8_t (&bytes)[4], std::uint16_t port) {
  TcpEndpoint endpoint;
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), endpoint.address.begin());
  std::copy(bytes, bytes + 4, endpoint.address.begin() + 12);
  endpoint.port = port;
  return endpoint;
}

bool is_mapped_ipv4(const TcpEndpoint& endpoint) {
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), endpoint.address.begin());
}

bool reachable_from_loopback(const TcpEndpoint& endpoint) {
  const auto& a = endpoint.address;
  if (is_mapped_ipv4(endpoint)) {
    const bool any = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0;
    return any || a[12] == 127;
  }
  const bool leading_zeros = std::all_of(a.begin(), a.begin() + 15, [](auto b) { return b == 0; });
  return leading_zeros && (a[15] == 0 || a[15] == 1);  // :: or ::1
}

}  // namespace korvel::platform::local_boundary
