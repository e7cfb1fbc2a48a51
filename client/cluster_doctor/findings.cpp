#include "client/cluster_doctor/findings.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/terminal_text.h"
#include "core/text_trim.h"
#include "identity/identity.h"
#include "protocol/json/uuid.h"

namespace korvel::cluster_doctor {

namespace {

std::string label_of(const std::optional<std::string>& display_name, const json::Uuid& id) {
  if (display_name && !trim_ascii_space(*display_name).empty()) return *display_name;
  return json::to_string(id);
}

std::vector<std::string> host_keys(const proto::NodeInfo& node) {
  std::vector<std::string> keys;
  for (std::string_view address :
       {std::string_view(node.address), std::string_view(node.peer_address)}) {
    if (auto key = address_host_key(address)) keys.push_back(*key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<std::string> address_host_key(std::string_view address) {
  std::string_view text = trim_ascii_space(address);
  if (text.empty() || text.starts_with("tunnel:")) return std::nullopt;
  std::string_view host;
  if (text.front() == '[') {
    text.remove_prefix(1);
    host = text.substr(0, text.find(']'));
  } else {
    std::size_t colon = text.rfind(':');
    bool port = colon != std::string_view::npos &&
                std::all_of(text.begin() + static_cast<long>(colon) + 1, text.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
    host = port ? text.substr(0, colon) : text;
  }
  if (host.empty()) return std::nullopt;
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::vector<ClusterFinding> find_cluster_problems(const proto::ClusterInfo& cluster) {
  std::vector<ClusterFinding> findings;
  std::vector<json::Uuid> stale;
  for (const auto& peer : cluster.peers) {
    if (peer.connected) continue;
    auto keys = host_keys(peer);
    if (keys.empty()) continue;
    for (const auto& other : cluster.peers) {
      if (other.id == peer.id || !other.connected) continue;
      auto other_keys = host_keys(other);
      bool shared = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return std::find(other_keys.begin(), other_keys.end(), key) != other_keys.end();
      });
      if (!shared) continue;
      findings.push_back(StaleEntry{json::to_string(peer.id), label_of(peer.display_name, peer.id),
                                    keys.front(), label_of(other.display_name, other.id)});
      stale.push_back(peer.id);
      break;
    }
  }
  for (const auto& peer : cluster.peers) {
    if (!peer.identity_conflict || std::find(stale.begin(), stale.end(), peer.id) != stale.end())
      continue;
    findings.push_back(IdentityChanged{json::to_string(peer.id),
                                       label_of(peer.display_name, peer.id),
                                       *peer.identity_conflict, peer.identity, peer.connected});
  }
  for (const auto& address : cluster.unowned_peer_addresses)
    findings.push_back(LeftoverAddress{address});
  if (cluster.version) {
    for (const auto& peer : cluster.peers) {
      if (peer.connected && peer.version && *peer.version != *cluster.version) {
        findings.push_back(
            VersionMismatch{label_of(peer.display_name, peer.id), *peer.version, *cluster.version});
      }
    }
  }
  return findings;
}

std::string_view finding_mark(const ClusterFinding& finding) {
  return std::holds_alternative<IdentityChanged>(finding) ? "FAIL" : "WARN";
}

std::string describe_cluster_finding(const ClusterFinding& finding) {
  return std::visit(
      Overloaded{
          [](const StaleEntry& f) {
            return fmt::format(
                "{} is offline and its host {} now runs {}: a leftover entry from a reinstall or "
                "re-adoption",
                f.label, f.host, f.other_label);
          },
          [](const IdentityChanged& f) {
            return fmt::format(
                "{} presents a new identity {} (pinned {}); its links are refused{}. Expected only "
                "after that node was reinstalled or lost its data directory",
                f.label, identity::identity_fingerprint_or_raw(f.presented),
                f.pinned ? identity::identity_fingerprint_or_raw(*f.pinned)
                         : std::string("unknown"),
                f.connected ? "" : " and it shows offline");
          },
          [](const LeftoverAddress& f) {
            return fmt::format(
                "{} is in the cluster roster but no known node answers there: an address-only "
                "entry left by a retired machine, dialed on every start",
                f.address);
          },
          [](const VersionMismatch& f) {
            return fmt::format(
                "{} runs {}, this node {}; mixed versions are not supported and can break "
                "terminals and agents",
                f.label, f.peer_version, f.own_version);
          },
      },
      finding);
}

std::string cluster_repair_prompt(const ClusterFinding& finding) {
  return std::visit(
      Overloaded{
          [](const StaleEntry& f) {
            return fmt::format("Remove the stale entry {} from the cluster? [y/N]: ", f.label);
          },
          [](const IdentityChanged& f) {
            return fmt::format(
                "Trust {}'s new identity {}? Only if you reinstalled or reset that node yourself "
                "[y/N]: ",
                f.label, identity::identity_fingerprint_or_raw(f.presented));
          },
          [](const LeftoverAddress& f) {
            return fmt::format("Remove {} from every node's roster? [y/N]: ", f.address);
          },
          [](const VersionMismatch&) {
            return std::string(
                "Update every outdated node to the latest release? Each one restarts, ending its "
                "live terminal sessions [y/N]: ");
          },
      },
      finding);
}

}  // namespace korvel::cluster_doctor
