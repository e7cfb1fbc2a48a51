/*
 * Turns what the user typed into zone and node ids, applies one edit to a copy of the layout, and
 * lists the result. Text is resolved first and the edits then work on ids, so renaming a zone
 * leaves the references to it intact. Each edit ends in the same two steps, normalising and then
 * validating, and the changed copy is returned only if both are through. The functions share no
 * state: a layout goes in and a layout, an id or an error comes out.
 */
#include "client/commands/work_groups/trust_zones.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "client/commands/cluster_tables.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "core/text_trim.h"
#include "platform/letter_case.h"
#include "protocol/json/uuid.h"

namespace korvel::commands {

namespace {

// Counts decoded characters, not bytes: "Ärger" is 6 bytes in UTF-8 but counts as 5. The loop has
// no step of its own for `pos`; it ends because each decode moves `pos` forward.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)next_utf8_or_replacement(text, pos);
  return count;
}

// Each character mapped to its lower case, so "Home" and "HOME" (and "Ärger", "ärger") are one
// name.
std::u32string lowered(std::string_view text) {
  std::u32string characters;
  for (std::size_t pos = 0; pos < text.size();) {
    characters.push_back(next_utf8_or_replacement(text, pos));
  }
  return platform::lower_case(characters);
}

// The pointer leads into `layout.zones`, so it is good only until that vector changes; an unknown
// id gives nullptr.
const proto::TrustZone* zone_by_id(const proto::TrustZonesConfig& layout, const json::Uuid& id) {
  for (const auto& zone : layout.zones) {
    if (zone.id == id) return &zone;
  }
  return nullptr;
}

proto::TrustZone* zone_by_id(proto::TrustZonesConfig& layout, const json::Uuid& id) {
  for (auto& zone : layout.zones) {
    if (zone.id == id) return &zone;
  }
  return nullptr;
}

// A UUID is taken as typed, without looking it up in the cluster. Otherwise the text must name
// exactly one node among the connected one and its peers; none or several is an error that asks
// for the UUID.
Result<json::Uuid> resolve_node(const proto::ClusterInfo& cluster, const std::string& typed) {
  const std::string text = trim_white_space(typed);
  if (auto id = json::parse_uuid(text)) return *id;
  std::vector<json::Uuid> found;
  if (cluster.display_name && equal_ignoring_ascii_case(*cluster.display_name, text)) {
    found.push_back(cluster.node_id);
  }
  for (const auto* peer : nodes_named_ignoring_case(cluster.peers, text)) {
    // The same node listed twice in a row is one match.
    if (found.empty() || found.back() != peer->id) found.push_back(peer->id);
  }
  const std::string shown = terminal_safe_text(typed);
  if (found.empty()) return Error{"no node named " + shown + "; use its UUID"};
  if (found.size() > 1) return Error{"several nodes are named " + shown + "; use its UUID"};
  return found.front();
}

}  // namespace

// The first match in layout order wins. Only ASCII case is folded here, so "home" finds "Home" but
// "ärger" does not find "Ärger".
Result<json::Uuid> resolve_zone(const std::vector<proto::TrustZone>& zones,
                                std::string_view typed) {
  const std::string text = trim_white_space(typed);
  for (const auto& zone : zones) {
    if (equal_ignoring_ascii_case(zone.name, text) || json::to_string(zone.id) == text) {
      return zone.id;
    }
  }
  return Error{"no trust zone named " + terminal_safe_text(text)};
}

// One unknown name fails the whole list. Pieces that are all blank give an empty list, not an
// error, which is how a zone ends up controlled by no zone.
Result<std::vector<json::Uuid>> resolve_zone_list(const std::vector<proto::TrustZone>& zones,
                                                  const std::vector<std::string>& pieces) {
  std::vector<json::Uuid> ids;
  for (const auto& piece : pieces) {
    if (trim_white_space(piece).empty()) continue;
    KORVEL_ASSIGN_OR_RETURN(auto id, resolve_zone(zones, piece));
    ids.push_back(id);
  }
  return ids;
}

void normalize_zone_layout(proto::TrustZonesConfig& layout) {
  for (auto& zone : layout.zones) {
    zone.name = trim_white_space(zone.name);
    // std::unique drops only neighbouring repeats, so the sort must come first: B, A, B becomes A,
    // B, B and then A, B.
    std::sort(zone.controlled_by.begin(), zone.controlled_by.end());
    zone.controlled_by.erase(std::unique(zone.controlled_by.begin(), zone.controlled_by.end()),
                             zone.controlled_by.end());
  }
}

Status<> validate_zone_layout(const proto::TrustZonesConfig& layout) {
  if (layout.zones.size() > kMaxTrustZones) {
    return Error{"at most " + std::to_string(kMaxTrustZones) + " trust zones"};
  }
  // Filled completely by the first loop before any reference is checked, so a zone may be
  // controlled by one that stands later in the list.
  std::set<json::Uuid> ids;
  std::set<std::u32string> names;
  for (const auto& zone : layout.zones) {
    const std::string name = trim_white_space(zone.name);
    const std::string shown = terminal_safe_text(name);
    if (name.empty()) return Error{"a trust zone needs a name"};
    if (character_count(name) > kMaxTrustZoneName) {
      return Error{"trust zone names are at most " + std::to_string(kMaxTrustZoneName) +
                   " characters"};
    }
    // The insert both tests and records the id, so the second zone with the same id is the one
    // reported.
    if (zone.id == json::Uuid{} || !ids.insert(zone.id).second) {
      return Error{"trust zone " + shown + " has a missing or duplicate id"};
    }
    // Compared in lower case beyond ASCII, which is stricter than the lookup in resolve_zone:
    // "Ärger" and "ärger" cannot both exist.
    if (!names.insert(lowered(name)).second) return Error{"two trust zones are named " + shown};
  }
  for (const auto& zone : layout.zones) {
    for (const auto& id : zone.controlled_by) {
      if (!ids.contains(id)) {
        return Error{"trust zone " + one_line_text(trim_white_space(zone.name)) +
                     " names an unknown controlling zone " + json::to_string(id)};
      }
    }
  }
  for (const auto& [node, zone] : layout.nodes) {
    if (!ids.contains(zone)) {
      return Error{"node " + json::to_string(node) + " is in an unknown trust zone " +
                   json::to_string(zone)};
    }
  }
  return Unit{};
}

// `layout` is taken by value, so an error part-way leaves the caller's layout as it was.
Result<proto::TrustZonesConfig> apply_zone_edit(const proto::ClusterInfo& cluster,
                                                proto::TrustZonesConfig layout,
                                                const ZoneEdit& edit, const json::Uuid& fresh_id) {
  if (const auto* add = std::get_if<cli::node::Add>(&edit)) {
    // Without a list of controllers a new zone is controlled by itself alone.
    proto::TrustZone zone{fresh_id, add->name, {fresh_id}};
    if (add->controlled_by) {
      // Resolved before the new zone joins the layout, so the names are looked up among the zones
      // already there.
      KORVEL_ASSIGN_OR_RETURN(auto ids, resolve_zone_list(layout.zones, *add->controlled_by));
      zone.controlled_by = std::move(ids);
    }
    layout.zones.push_back(std::move(zone));
  } else if (const auto* remove = std::get_if<cli::node::Remove>(&edit)) {
    KORVEL_ASSIGN_OR_RETURN(auto id, resolve_zone(layout.zones, remove->zone));
    std::erase_if(layout.zones, [&](const proto::TrustZone& z) { return z.id == id; });
    // References to the removed zone go with it, both here and in the node map; one left behind
    // would make the validation below fail with an unknown zone.
    for (auto& zone : layout.zones) std::erase(zone.controlled_by, id);
    std::erase_if(layout.nodes, [&](const auto& entry) { return entry.second == id; });
  } else if (const auto* rename = std::get_if<cli::node::Rename>(&edit)) {
    KORVEL_ASSIGN_OR_RETURN(auto id, resolve_zone(layout.zones, rename->zone));
    // The id was just resolved from these same zones, so the lookup cannot give nullptr.
    zone_by_id(layout, id)->name = rename->name;
  } else if (const auto* rules = std::get_if<cli::node::Rules>(&edit)) {
    KORVEL_ASSIGN_OR_RETURN(auto id, resolve_zone(layout.zones, rules->zone));
    KORVEL_ASSIGN_OR_RETURN(auto ids, resolve_zone_list(layout.zones, rules->controlled_by));
    // Replaces the list of controllers, it does not add to it.
    zone_by_id(layout, id)->controlled_by = std::move(ids);
  } else if (const auto* assign = std::get_if<cli::node::Assign>(&edit)) {
    KORVEL_ASSIGN_OR_RETURN(auto node, resolve_node(cluster, assign->node));
    // "none" is tested before zone names, so a zone with that name can be assigned only by its id.
    // Erasing a node that has no zone changes nothing.
    if (equal_ignoring_ascii_case(trim_white_space(assign->zone), "none")) {
      layout.nodes.erase(node);
    } else {
      KORVEL_ASSIGN_OR_RETURN(auto zone, resolve_zone(layout.zones, assign->zone));
      layout.nodes[node] = zone;
    }
  }
  normalize_zone_layout(layout);
  if (auto valid = validate_zone_layout(layout); !valid) return std::move(valid).error();
  return layout;
}

void print_zone_layout(const proto::TrustZonesConfig& layout, const proto::ClusterInfo& cluster,
                       std::ostream& out) {
  if (layout.zones.empty()) {
    out << "No trust zones. Every node uses its own controller list (korvel node controllers).\n";
    return;
  }
  const factory::ClusterNodeNames names(cluster);
  for (const auto& zone : layout.zones) {
    std::string rulers;
    for (const auto& id : zone.controlled_by) {
      const auto* ruler = zone_by_id(layout, id);
      // Nothing here validates the layout, so an id without a zone is left out of the line.
      if (!ruler) continue;
      if (!rulers.empty()) rulers += ", ";
      rulers += one_line_text(ruler->name);
    }
    out << one_line_text(zone.name)
        << " - controlled by: " << (rulers.empty() ? std::string("no zone") : rulers) << '\n';
    const auto members = factory::trust_zone_member_labels(layout, zone, names);
    for (const auto& label : members) out << "  " << one_line_text(label) << '\n';
    if (members.empty()) out << "  (no nodes)\n";
  }
}

}  // namespace korvel::commands
