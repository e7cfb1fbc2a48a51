/*
 * Takes the addresses that may not be sent to out of the Tailscale and Docker lists. Both list
 * functions rest on refused_host and differ in who is said to have named an address, which has a
 * part in what is refused. Each refusal goes to the caller's LeftOutAddresses, so one object
 * passed to both adds up their counts.
 */
#include "app/discovery/listed_addresses.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace korvel::app::discovery {

namespace {

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// The host of "host:port" or "[v6]:port"; the whole text without a ':'.
std::string_view host_of(std::string_view address) {
  // Cutting at the last ':' keeps an IPv6 host whole when a port follows: "[fd00::1]:80" gives
  // "[fd00::1]", whose brackets refused_host then strips.
  const auto colon = address.rfind(':');
  return colon == std::string_view::npos ? address : address.substr(0, colon);
}

}  // namespace

void LeftOutAddresses::note(std::string words) {
  if (count++ == 0) first = std::move(words);
}

std::optional<std::string> refused_host(std::string_view host, net::NamedBy named_by) {
  boost::system::error_code invalid;
  // With the error_code overload, text that does not parse sets `invalid` instead of throwing.
  const auto address = boost::asio::ip::make_address(std::string(without_brackets(host)), invalid);
  if (invalid) return std::string("a text that is not an IP address");
  const std::string_view why = net::refused_kind(net::address_kind(address), named_by);
  if (why.empty()) return std::nullopt;
  return address.to_string() + ": " + std::string(why);
}

std::vector<TailscalePeer> sweepable_peers(std::vector<TailscalePeer> peers,
                                           LeftOutAddresses& left_out) {
  // The predicate runs once for each peer, so a refusal is counted once.
  std::erase_if(peers, [&](const TailscalePeer& peer) {
    auto refused = refused_host(peer.ip, net::NamedBy::peer);
    if (refused) left_out.note(std::move(*refused));
    return refused.has_value();
  });
  return peers;
}

void judge_container_addresses(std::vector<DockerContainer>& containers,
                               LeftOutAddresses& left_out) {
  for (auto& container : containers) {
    std::erase_if(container.candidates, [&](const std::string& candidate) {
      auto refused = refused_host(host_of(candidate), net::NamedBy::network);
      if (refused) left_out.note(std::move(*refused));
      return refused.has_value();
    });
    if (!container.network_address) continue;
    // This address is passed whole, without host_of, which would cut an IPv6 one at its last ':'.
    if (auto refused = refused_host(*container.network_address, net::NamedBy::peer)) {
      left_out.note(std::move(*refused));
      container.network_address.reset();
    }
  }
}

}  // namespace korvel::app::discovery
