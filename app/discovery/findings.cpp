#include "app/discovery/findings.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/decimal_text.h"
#include "core/loopback_host.h"

namespace korvel::app::discovery {

namespace {

bool present(const std::optional<std::string>& text) {
  return text && !text->empty();
}

void sort_unique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

std::set<std::string> addresses_of(const std::vector<DiscoveredNode>& list) {
  std::set<std::string> out;
  for (const auto& node : list) out.insert(node.address);
  return out;
}

void append_new_addresses(std::vector<DiscoveredNode>& list, std::vector<DiscoveredNode> more) {
  const auto seen = addresses_of(list);
  for (auto& node : more) {
    if (!seen.contains(node.address)) list.push_back(std::move(node));
  }
}

// Records without a host name first, then by the host name's bytes.
bool hostname_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

std::optional<std::uint16_t> read_port_text(std::string_view text) {
  auto number = parse_plus_decimal(text);
  if (!number || *number > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

std::optional<std::uint16_t> address_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return read_port_text(address.substr(colon + 1));
}

std::string address_with_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') == std::string_view::npos) return fmt::format("{}:{}", host, port);
  return fmt::format("[{}]:{}", host, port);
}

std::string unescape_dns_name(std::string_view name) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  std::vector<std::size_t> separators;  // where in `out` the dots between labels stand
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      separators.push_back(out.size());
      out += '.';
      continue;
    }
    if (c != '\\' || i + 1 == name.size()) {
      out += c;
      continue;
    }
    if (i + 3 < name.size() && digit(name[i + 1]) && digit(name[i + 2]) && digit(name[i + 3])) {
      const int value = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
      if (value <= 255) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += name[++i];
  }
  // A name that ends with "." has an empty last label.
  while (!separators.empty() && separators.back() + 1 == out.size()) {
    out.pop_back();
    separators.pop_back();
  }
  return out;
}

std::pair<std::vector<DiscoveredNode>, std::set<std::uint16_t>> merge_self_scan(
    const std::string& own_address, std::vector<DiscoveredNode> loopback,
    std::vector<DiscoveredNode> own) {
  for (auto& node : loopback) {
    if (const auto colon = node.address.rfind(':'); colon != std::string::npos) {
      const auto port = read_port_text(std::string_view(node.address).substr(colon + 1));
      node.address =
          port ? address_with_port(own_address, *port) : own_address + node.address.substr(colon);
    }
  }
  std::vector<DiscoveredNode> kept;
  std::set<std::uint16_t> ports;
  for (auto* list : {&loopback, &own}) {
    for (auto& node : *list) {
      if (node.is_korvel_daemon) {
        if (auto port = address_port(node.address)) ports.insert(*port);
      }
      auto same = std::find_if(kept.begin(), kept.end(),
                               [&](const DiscoveredNode& k) { return k.address == node.address; });
      if (same == kept.end()) {
        kept.push_back(std::move(node));
      } else if (node.is_korvel_daemon && !same->is_korvel_daemon) {
        *same = std::move(node);
      }
    }
  }
  return {std::move(kept), std::move(ports)};
}

std::optional<MdnsNode> mdns_service_to_node(const MdnsService& service) {
  MdnsNode node;
  for (const auto& ip : service.ips) node.addresses.push_back(address_with_port(ip, service.port));
  if (node.addresses.empty()) return std::nullopt;
  sort_unique(node.addresses);
  node.hostname = unescape_dns_name(service.host_name);
  if (present(service.node_id)) node.node_id = service.node_id;
  return node;
}

std::vector<MdnsService> with_host_addresses(std::vector<MdnsService> services, std::size_t bound) {
  std::map<std::string, std::vector<std::string>> by_host;
  for (const auto& service : services) {
    if (service.host_name.empty()) continue;
    auto& known = by_host[service.host_name];
    for (const auto& ip : service.ips) {
      if (known.size() < bound && std::find(known.begin(), known.end(), ip) == known.end()) {
        known.push_back(ip);
      }
    }
  }
  for (auto& service : services) {
    if (service.host_name.empty()) continue;
    for (const auto& ip : by_host[service.host_name]) {
      if (service.ips.size() >= bound) break;
      if (std::find(service.ips.begin(), service.ips.end(), ip) == service.ips.end()) {
        service.ips.push_back(ip);
      }
    }
  }
  return services;
}

std::vector<MdnsNode> merge_mdns_nodes(std::vector<MdnsNode> nodes) {
  std::vector<MdnsNode> with_id;
  std::vector<MdnsNode> without_id;
  std::set<std::string> seen;
  std::map<std::string, std::size_t> position;
  for (auto& node : nodes) {
    if (!node.node_id) {
      without_id.push_back(std::move(node));
      continue;
    }
    seen.insert(node.addresses.begin(), node.addresses.end());
    if (auto at = position.find(*node.node_id); at != position.end()) {
      MdnsNode& first = with_id[at->second];
      for (const auto& address : node.addresses) {
        if (std::find(first.addresses.begin(), first.addresses.end(), address) !=
            first.addresses.end()) {
          continue;
        }
        first.announced_by.try_emplace(address, node.hostname);
        first.addresses.push_back(address);
      }
      sort_unique(first.addresses);
      continue;
    }
    sort_unique(node.addresses);
    position.emplace(*node.node_id, with_id.size());
    with_id.push_back(std::move(node));
  }
  for (auto& node : without_id) {
    std::vector<std::string> fresh;
    for (auto& address : node.addresses) {
      if (seen.insert(address).second) fresh.push_back(std::move(address));
    }
    if (fresh.empty()) continue;
    node.addresses = std::move(fresh);
    with_id.push_back(std::move(node));
  }
  return with_id;
}

std::vector<TunnelTarget> tunnel_targets_from_profiles(
    const std::vector<proto::ConnectionProfile>& profiles) {
  std::vector<TunnelTarget> targets;
  std::set<std::string> made;
  for (const auto& profile : profiles) {
    for (const auto& entry : profile.nodes) {
      if (!present(entry.iroh_endpoint_id) || !made.insert(*entry.iroh_endpoint_id).second) {
        continue;
      }
      targets.push_back({*entry.iroh_endpoint_id, profile.cluster_token.value_or(profile.token),
                         entry.iroh_relay_url, entry.display_name});
    }
  }
  return targets;
}

std::vector<TunnelTarget> unknown_peer_targets(const std::vector<TunnelProbeResult>& results,
                                               std::set<std::string>& known) {
  std::vector<TunnelTarget> out;
  for (const auto& result : results) {
    for (const auto& peer : result.peers) {
      if (known.insert(peer.endpoint_id).second) out.push_back(peer);
    }
  }
  return out;
}

KnownNodes known_nodes_from_profiles(const std::vector<proto::ConnectionProfile>& profiles) {
  KnownNodes known;
  for (const auto& profile : profiles) {
    for (const auto& address : profile.addresses)
      known.hosts.insert(normalize_address_host(address));
    for (const auto& entry : profile.nodes) {
      if (!entry.node_id.empty()) known.ids.insert(entry.node_id);
      if (!entry.address.empty()) known.hosts.insert(normalize_address_host(entry.address));
      for (const auto& address : entry.addresses) {
        known.hosts.insert(normalize_address_host(address));
      }
    }
  }
  return known;
}

bool KnownNodes::knows_address(std::string_view address) const {
  return hosts.contains(normalize_address_host(address));
}

std::string normalize_address_host(std::string_view address) {
  std::string_view host = address;
  if (address.starts_with('[')) {
    host = address.substr(1);
    host = host.substr(0, host.find(']'));
  } else if (std::count(address.begin(), address.end(), ':') == 1) {
    host = address.substr(0, address.find(':'));
  }
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void collect_address_hosts(const std::vector<DiscoveredNode>& nodes, std::set<std::string>& hosts) {
  for (const auto& node : nodes) {
    if (const auto colon = node.address.rfind(':'); colon != std::string::npos) {
      hosts.insert(node.address.substr(0, colon));
    }
  }
}

void merge_tunnel_results(std::vector<DiscoveredNode>& list,
                          std::vector<TunnelProbeResult> results) {
  std::map<std::string, int> host_counts;
  for (const auto& result : results) {
    std::set<std::string> hosts;
    for (const auto& address : result.addresses) hosts.insert(normalize_address_host(address));
    for (const auto& host : hosts) ++host_counts[host];
  }
  std::set<std::string> daemon_hosts;
  std::set<std::string> daemon_names;
  for (const auto& node : list) {
    if (!node.is_korvel_daemon) continue;
    daemon_hosts.insert(normalize_address_host(node.address));
    if (node.display_name) daemon_names.insert(*node.display_name);
    if (node.hostname) daemon_names.insert(*node.hostname);
  }
  for (auto& result : results) {
    bool duplicate = false;
    for (const auto& address : result.addresses) {
      const std::string host = normalize_address_host(address);
      if (is_loopback_host(host) || host_counts[host] != 1) continue;
      if (daemon_hosts.contains(host)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    if (result.node.display_name && daemon_names.contains(*result.node.display_name)) continue;
    list.push_back(std::move(result.node));
  }
}

int source_rank(const std::optional<std::string>& source) {
  static constexpr std::string_view kOrder[] = {"tailscale", "lan",    "localhost",
                                                "docker",    "subnet", "tunnel"};
  if (!source) return 6;
  for (int rank = 0; rank < 6; ++rank) {
    if (*source == kOrder[rank]) return rank;
  }
  return 6;
}

std::vector<DiscoveredNode> merge_discovery_results(DiscoveryResults results) {
  std::vector<DiscoveredNode> list = std::move(results.tailscale);
  std::set<std::string> hosts;
  collect_address_hosts(list, hosts);
  for (auto& node : results.lan) {
    const auto colon = node.address.rfind(':');
    if (colon == std::string::npos || hosts.contains(node.address.substr(0, colon))) continue;
    list.push_back(std::move(node));
  }
  const auto seen = addresses_of(list);
  for (auto& node : results.loopback) {
    if (seen.contains(node.address)) continue;
    if (results.tailscale_daemon_ports.contains(address_port(node.address).value_or(0))) continue;
    list.push_back(std::move(node));
  }
  append_new_addresses(list, std::move(results.docker));
  append_new_addresses(list, std::move(results.subnets));
  merge_tunnel_results(list, std::move(results.tunnel));

  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return source_rank(a.source) < source_rank(b.source);
  });
  // A display name and an identity are only what a listener says of itself, over plain HTTP: a
  // record whose name was listed already goes only when it is that node, with the same identity
  // on the same host or on the same port (a node that listens on every address answers on each
  // at its one port). A record without an identity hides nobody, nor is hidden; a claim from
  // another address may be the node's or anyone's, so both are listed.
  struct Claim {
    std::string identity;
    std::string host;
    std::optional<std::uint16_t> port;
  };
  std::map<std::string, std::vector<Claim>> named;
  std::erase_if(list, [&named](const DiscoveredNode& node) {
    if (!present(node.display_name) || !present(node.identity)) return false;
    Claim claim{*node.identity, normalize_address_host(node.address), address_port(node.address)};
    auto& same_name = named[*node.display_name];
    const bool same = std::any_of(same_name.begin(), same_name.end(), [&](const Claim& kept) {
      return kept.identity == claim.identity &&
             (kept.host == claim.host || (kept.port && kept.port == claim.port));
    });
    if (!same) same_name.push_back(std::move(claim));
    return same;
  });
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.is_korvel_daemon != b.is_korvel_daemon) return a.is_korvel_daemon;
    if (a.reachable != b.reachable) return a.reachable;
    if (source_rank(a.source) != source_rank(b.source)) {
      return source_rank(a.source) < source_rank(b.source);
    }
    return hostname_before(a.hostname, b.hostname);
  });
  return list;
}

}  // namespace korvel::app::discovery
