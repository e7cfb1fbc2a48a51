/*
 * Sorts an address into one kind, then looks up whether that kind is refused for whoever named it.
 * The reason travels as text, and an empty reason means the address may be sent to. may_send_to
 * joins the two steps and puts address and port into the refusal.
 */
#include "core/net/send_address.h"

#include <fmt/format.h>

namespace korvel::net {

namespace ip = boost::asio::ip;

namespace {

AddressKind v4_kind(const ip::address_v4& address) {
  const auto bytes = address.to_bytes();
  if (address.is_unspecified()) return AddressKind::unspecified;
  if (address == ip::address_v4::broadcast()) return AddressKind::broadcast;
  if (address.is_multicast()) return AddressKind::multicast;
  if (address.is_loopback()) return AddressKind::loopback;
  if (bytes[0] == 169 && bytes[1] == 254) return AddressKind::link_local;
  return AddressKind::unicast;
}

std::string address_with_port(const ip::address& address, std::uint16_t port) {
  // The brackets keep the address's colons apart from the port's, as in [ff02::fb]:5353.
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
  return fmt::format("{}:{}", address.to_string(), port);
}

}  // namespace

AddressKind address_kind(const ip::address& address) {
  if (address.is_v4()) return v4_kind(address.to_v4());
  const ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return v4_kind(ip::make_address_v4(ip::v4_mapped, v6));
  if (v6.is_unspecified()) return AddressKind::unspecified;
  if (v6.is_multicast()) return AddressKind::multicast;
  if (v6.is_loopback()) return AddressKind::loopback;
  if (v6.is_link_local()) return AddressKind::link_local;
  return AddressKind::unicast;
}

std::string_view refused_kind(AddressKind kind, NamedBy named_by) {
  switch (kind) {
    case AddressKind::multicast:
      return "a multicast address";
    case AddressKind::broadcast:
      return "a broadcast address";
    case AddressKind::unspecified:
      return "an unspecified address";
    case AddressKind::loopback:
      // The user and the local network may name loopback, so for them the reason stays empty.
      return named_by == NamedBy::peer ? "a loopback address, which a peer cannot mean" : "";
    case AddressKind::link_local:
      return named_by == NamedBy::peer ? "a link-local address, which a peer cannot mean" : "";
    case AddressKind::unicast:
      return "";
  }
  // The switch has no default, so a compiler can warn when a new kind is given no case.
  return "";
}

Status<> may_send_to(const ip::address& address, std::uint16_t port, NamedBy named_by) {
  const std::string_view why = refused_kind(address_kind(address), named_by);
  if (why.empty()) return Unit{};
  return make_error(
      fmt::format("refused to send to {}: {}", address_with_port(address, port), why));
}

}  // namespace korvel::net
