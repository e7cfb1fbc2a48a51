/*
 * Turns the connected node's picture of its cluster into a list of findings, and gives each
 * finding a mark, a description and a yes/no repair question. Peers are compared by id and by the
 * lower-cased hosts of their addresses, which decides whether an offline entry has been replaced
 * by another node. The wording functions then work on one finding at a time and choose the text by
 * the variant alternative it holds. Nothing here carries out a repair or keeps state between
 * calls.
 */
#include "client/cluster_doctor/findings.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/text/terminal_text.h"
#include "core/text_trim.h"
#include "identity/identity.h"
#include "protocol/json/uuid.h"

namespace korvel::cluster_doctor {

namespace {

// A name of white space alone counts as missing, so the label falls back to the id; any other name
// is returned untrimmed.
std::string label_of(const std::optional<std::string>& display_name, const json::Uuid& id) {
  if (display_name && !trim_ascii_space(*display_name).empty()) return *display_name;
  return json::to_string(id);
}

// A name or an address a node reported, as a repair question shows it: cut short enough that the
// question keeps its "[y/N]: " within the one line an approval shows.
constexpr std::size_t kQuestionPartBytes = 256;
OneLineText question_part(std::string_view reported) {
  return one_line_text(reported, kQuestionPartBytes);
}

// Sorting first lets unique drop a host that both addresses share: "Box:7000" and "box:7001" give
// the single key "box".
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

// Joins one lambda per finding type into a single visitor. It has no catch-all, so a new
// alternative in ClusterFinding does not compile until both wording functions handle it.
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
  // Brackets set an IPv6 host apart from its port, so "[FE80::1]:7000" gives "fe80::1". Without a
  // closing bracket the whole remainder is the host.
  if (text.front() == '[') {
    text.remove_prefix(1);
    host = text.substr(0, text.find(']'));
  } else {
    // The last colon separates a port only when nothing but digits follows: "Box:7000" gives
    // "box", while "box:abc" stays whole. A bare trailing colon is cut off too, because all_of is
    // true for an empty range.
    std::size_t colon = text.rfind(':');
    bool port = colon != std::string_view::npos &&
                std::all_of(text.begin() + static_cast<long>(colon) + 1, text.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
    host = port ? text.substr(0, colon) : text;
  }
  // An address such as ":7000" leaves no host; an empty key would make unrelated addresses look
  // like one machine.
  if (host.empty()) return std::nullopt;
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

namespace {

// For each host key, the first connected peer that has it and the first connected one after it
// of another id: whichever peer asks, one of the two is the first connected other peer there.
struct HostOwners {
  std::size_t first;
  std::optional<std::size_t> first_of_another_id;
};

}  // namespace

// Two passes are needed because the connected peer may stand after the offline one in the list:
// the first indexes the hosts of connected peers, the second looks the offline ones up. Findings
// come grouped by kind, in list order within each group.
std::vector<ClusterFinding> find_cluster_problems(const proto::ClusterInfo& cluster) {
  const auto& peers = cluster.peers;
  // Each peer's keys are built once; the pairs are found through the index of hosts, so the
  // checks take time in proportion to the peers however many share a host.
  std::vector<std::vector<std::string>> keys_of;
  keys_of.reserve(peers.size());
  // The map's keys are views of the strings in keys_of, so those strings must stay unchanged while
  // the index is in use.
  std::unordered_map<std::string_view, HostOwners> owners;
  for (std::size_t at = 0; at < peers.size(); ++at) {
    keys_of.push_back(host_keys(peers[at]));
    if (!peers[at].connected) continue;
    for (const std::string& key : keys_of.back()) {
      // With connected peers 0 and 1 of id A and peer 2 of id B on one host, the entry ends as
      // first 0 and first_of_another_id 2. An offline entry of id A is then matched with 2, one of
      // id C with 0.
      auto [owner, added] = owners.try_emplace(key, HostOwners{at, std::nullopt});
      if (!added && !owner->second.first_of_another_id &&
          peers[owner->second.first].id != peers[at].id) {
        owner->second.first_of_another_id = at;
      }
    }
  }

  std::vector<ClusterFinding> findings;
  std::set<json::Uuid> stale;
  for (std::size_t at = 0; at < peers.size(); ++at) {
    const auto& peer = peers[at];
    const auto& keys = keys_of[at];
    if (peer.connected || keys.empty()) continue;
    std::optional<std::size_t> other;
    for (const std::string& key : keys) {
      auto owner = owners.find(key);
      if (owner == owners.end()) continue;
      std::optional<std::size_t> candidate = peers[owner->second.first].id != peer.id
                                                 ? std::optional(owner->second.first)
                                                 : owner->second.first_of_another_id;
      // When a peer's hosts lead to different nodes, the lowest list position wins, whatever the
      // order of the keys.
      if (candidate && (!other || *candidate < *other)) other = candidate;
    }
    // Being offline is no finding by itself; some other connected id must hold one of the hosts.
    if (!other) continue;
    const auto& runs = peers[*other];
    findings.push_back(StaleEntry{json::to_string(peer.id), label_of(peer.display_name, peer.id),
                                  keys.front(), label_of(runs.display_name, runs.id)});
    // A stale entry is left out of the identity check below, so the same id is not offered both
    // for removal and for trust.
    stale.insert(peer.id);
  }
  for (const auto& peer : peers) {
    if (!peer.identity_conflict || stale.contains(peer.id)) continue;
    findings.push_back(IdentityChanged{json::to_string(peer.id),
                                       label_of(peer.display_name, peer.id),
                                       *peer.identity_conflict, peer.identity, peer.connected});
  }
  for (const auto& address : cluster.unowned_peer_addresses)
    findings.push_back(LeftoverAddress{address});
  // Without this node's own version there is nothing to compare with. Offline peers and peers that
  // report no version are passed over.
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

// A new alternative would be marked WARN without any compile error, unlike in the wording
// functions, so its mark has to be decided here.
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
            return fmt::format("Remove the stale entry {} from the cluster? [y/N]: ",
                               question_part(f.label).text());
          },
          [](const IdentityChanged& f) {
            return fmt::format(
                "Trust {}'s new identity {}? Only if you reinstalled or reset that node yourself "
                "[y/N]: ",
                question_part(f.label).text(),
                question_part(identity::identity_fingerprint_or_raw(f.presented)).text());
          },
          [](const LeftoverAddress& f) {
            return fmt::format("Remove {} from every node's roster? [y/N]: ",
                               question_part(f.address).text());
          },
          [](const VersionMismatch&) {
            // The question names no node because one answer covers every outdated one; all version
            // mismatches share this text.
            return std::string(
                "Update every outdated node to the latest release? Each one restarts, ending its "
                "live terminal sessions [y/N]: ");
          },
      },
      finding);
}

}  // namespace korvel::cluster_doctor
