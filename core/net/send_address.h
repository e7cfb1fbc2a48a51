#pragma once

// The one door for addresses named from outside the program: before anything is sent to an
// address a user, the network or a peer named (a node to dial, a relay, a candidate of a scan),
// its kind is judged here. A group address (multicast, broadcast) or no address at all
// (unspecified) holds no node and no relay, whoever named it; loopback and link-local ones are
// this machine's and its link's, which a peer far away cannot mean.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::net {

enum class AddressKind { unicast, loopback, link_local, multicast, broadcast, unspecified };

// Who named the address: the user (typed or saved), this machine's own networks (its tools, the
// local network's announcements), or a peer (a node's or a relay's list).
enum class NamedBy { user, network, peer };

AddressKind address_kind(const boost::asio::ip::address& address);

// Why the kind is refused for what `named_by` names, or nothing when it may be sent to.
std::string_view refused_kind(AddressKind kind, NamedBy named_by);

// Nothing when the address may be sent to; else the refusal in words that name it, e.g.
// "refused to send to 224.0.0.251:5353: a multicast address".
Status<> may_send_to(const boost::asio::ip::address& address, std::uint16_t port, NamedBy named_by);

}  // namespace korvel::net
