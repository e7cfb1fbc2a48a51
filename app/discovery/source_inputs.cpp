#include "app/discovery/source_inputs.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/discovery/findings.h"
#include "core/product.h"
#include "core/text_trim.h"

namespace korvel::app::discovery {

namespace {

const std::string* string_member(const json::Value& value, std::string_view key) {
  if (value.kind() != json::Kind::Object) return nullptr;
  const json::Value* member = value.as_object().find(key);
  if (!member || member->kind() != json::Kind::String) return nullptr;
  return &member->as_string();
}

const std::string* first_address(const json::Value& node) {
  if (node.kind() != json::Kind::Object) return nullptr;
  const json::Value* ips = node.as_object().find("TailscaleIPs");
  if (!ips || ips->kind() != json::Kind::Array || ips->as_array().empty()) return nullptr;
  const json::Value& first = ips->as_array().front();
  return first.kind() == json::Kind::String ? &first.as_string() : nullptr;
}

std::optional<std::string> peer_name(const json::Value& peer) {
  if (const auto* dns = string_member(peer, "DNSName")) {
    std::string label = dns->substr(0, dns->find('.'));
    if (!label.empty()) return label;
  }
  if (const auto* host = string_member(peer, "HostName")) return *host;
  return std::nullopt;
}

// Members in key order (the parsed objects keep their keys sorted; sorted again here so the
// order never depends on that).
std::vector<const json::Member*> members_by_key(const json::Object& object) {
  std::vector<const json::Member*> out;
  for (const auto& member : object.members()) out.push_back(&member);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto* a, const auto* b) { return a->key < b->key; });
  return out;
}

std::vector<std::string> port_candidates(const json::Value& ports) {
  std::vector<std::string> out;
  if (ports.kind() != json::Kind::Object) return out;
  for (const auto* member : members_by_key(ports.as_object())) {
    const auto port =
        read_port_text(std::string_view(member->key).substr(0, member->key.find('/')));
    if (!port || *port < 9000 || *port > 9500 || member->value.kind() != json::Kind::Array) {
      continue;
    }
    for (const auto& binding : member->value.as_array()) {
      const auto* host_port = string_member(binding, "HostPort");
      if (!host_port || host_port->empty()) continue;
      const auto* host_ip = string_member(binding, "HostIp");
      const std::string host =
          !host_ip || host_ip->empty() || *host_ip == "0.0.0.0" ? "127.0.0.1" : *host_ip;
      out.push_back(host + ":" + *host_port);
    }
  }
  return out;
}

std::optional<std::string> container_address(const json::Value& networks) {
  if (networks.kind() != json::Kind::Object) return std::nullopt;
  for (const auto* member : members_by_key(networks.as_object())) {
    if (const auto* ip = string_member(member->value, "IPAddress"); ip && !ip->empty()) return *ip;
  }
  return std::nullopt;
}

}  // namespace

TailscaleStatus read_tailscale_status(const json::Value& status) {
  TailscaleStatus out;
  if (status.kind() != json::Kind::Object) return out;
  if (const json::Value* self = status.as_object().find("Self")) {
    if (const auto* host = string_member(*self, "HostName")) out.self_host_name = *host;
    if (const auto* ip = first_address(*self)) out.self_ip = *ip;
  }
  const json::Value* peers = status.as_object().find("Peer");
  if (!peers || peers->kind() != json::Kind::Object) return out;
  // A peer listed under several node keys is one host: each address once, its first key's.
  std::set<std::string> listed;
  for (const auto* member : members_by_key(peers->as_object())) {
    const json::Value& peer = member->value;
    if (peer.kind() != json::Kind::Object) continue;
    const json::Value* online = peer.as_object().find("Online");
    if (!online || online->kind() != json::Kind::Bool || !online->as_bool()) continue;
    const auto* ip = first_address(peer);
    if (ip && listed.insert(*ip).second) out.peers.push_back({*ip, peer_name(peer)});
  }
  return out;
}

namespace {

bool is_container_id(std::string_view line) {
  if (line.empty() || line.size() > kMaxDockerIdBytes) return false;
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

DockerContainerIds docker_container_ids(std::string_view output, std::size_t most) {
  DockerContainerIds out;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = output.find('\n', start);
    std::string_view line = output.substr(start, end == output.npos ? output.npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (is_container_id(line) && out.ids.size() < most) {
        out.ids.emplace_back(line);
      } else {
        ++out.dropped;
      }
    }
    if (end == output.npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> docker_inspect_arguments(const std::vector<std::string>& ids) {
  std::vector<std::string> arguments{"inspect", "--"};
  arguments.insert(arguments.end(), ids.begin(), ids.end());
  return arguments;
}

std::vector<DockerContainer> read_docker_inspect(const json::Value& inspect) {
  std::vector<DockerContainer> out;
  if (inspect.kind() != json::Kind::Array) return out;
  for (const auto& container : inspect.as_array()) {
    if (container.kind() != json::Kind::Object) continue;
    const json::Value* settings = container.as_object().find("NetworkSettings");
    if (!settings) continue;
    DockerContainer entry;
    if (const auto* name = string_member(container, "Name")) {
      entry.name = name->substr(std::min(name->find_first_not_of('/'), name->size()));
    }
    if (settings->kind() == json::Kind::Object) {
      if (const auto* ports = settings->as_object().find("Ports")) {
        entry.candidates = port_candidates(*ports);
      }
      if (const auto* networks = settings->as_object().find("Networks")) {
        entry.network_address = container_address(*networks);
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string ipv4_text(Ipv4 address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff,
                     address & 0xff);
}

bool is_private_ipv4(Ipv4 address) {
  return (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1) ||
         (address >> 16) == ((192u << 8) | 168);
}

bool is_tailscale_ipv4(Ipv4 address) {
  return (address >> 22) == ((100u << 2) | 1);
}

std::vector<std::string> subnet_host_addresses(const std::vector<Ipv4>& own) {
  std::vector<std::string> out;
  std::set<Ipv4> subnets;
  for (Ipv4 address : own) {
    if (!is_private_ipv4(address) || !subnets.insert(address >> 8).second) continue;
    for (Ipv4 k = 1; k <= 254; ++k) {
      const Ipv4 host = (address & 0xffffff00u) | k;
      if (host != address)
        out.push_back(ipv4_text(host) + ":" + std::to_string(product::kDefaultNodePort));
    }
  }
  return out;
}

std::vector<std::string> reachable_local_addresses(const std::vector<Ipv4>& own,
                                                   std::string_view port_text) {
  std::vector<Ipv4> kept;
  for (Ipv4 address : own) {
    if ((is_private_ipv4(address) || is_tailscale_ipv4(address)) &&
        std::find(kept.begin(), kept.end(), address) == kept.end()) {
      kept.push_back(address);
    }
  }
  std::stable_partition(kept.begin(), kept.end(), is_tailscale_ipv4);
  std::vector<std::string> out;
  for (Ipv4 address : kept) out.push_back(ipv4_text(address) + ":" + std::string(port_text));
  return out;
}

std::optional<std::uint16_t> config_port_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == text.npos ? text.npos : end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = trim_white_space(raw);
    if (line.starts_with('[')) return std::nullopt;
    if (const auto eq = line.find('=');
        eq != std::string::npos &&
        trim_white_space(std::string_view(line).substr(0, eq)) == "port") {
      if (auto port = read_port_text(trim_white_space(std::string_view(line).substr(eq + 1)))) {
        return port;
      }
    }
    if (end == text.npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace korvel::app::discovery
