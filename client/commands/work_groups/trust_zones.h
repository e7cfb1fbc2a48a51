#pragma once

// The cluster's trust-zone layout as `korvel node zones` edits it: a zone or a node found by what
// the user typed, an edit applied to a copy of the layout, the rules every layout sent obeys, and
// the listing.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "client/cli/gen/work_groups.h"
#include "core/result/result.h"
#include "protocol/cluster_records.h"

namespace korvel::commands {

inline constexpr std::size_t kMaxTrustZones = 32;
inline constexpr std::size_t kMaxTrustZoneName = 40;

// A zone by its name (ASCII case ignored) or its id in lower-case hyphenated form.
Result<json::Uuid> resolve_zone(const std::vector<proto::TrustZone>& zones, std::string_view text);
// Each piece trimmed, empty pieces skipped; order and repeats kept.
Result<std::vector<json::Uuid>> resolve_zone_list(const std::vector<proto::TrustZone>& zones,
                                                  const std::vector<std::string>& pieces);

// Names trimmed, every "controlled_by" sorted with repeats dropped.
void normalize_zone_layout(proto::TrustZonesConfig& layout);
// The message of the first rule the layout breaks.
Status<> validate_zone_layout(const proto::TrustZonesConfig& layout);

using ZoneEdit = cli::node::ZonesCommand;

// The layout after the edit, normalised and checked; `fresh_id` becomes a new zone's id.
Result<proto::TrustZonesConfig> apply_zone_edit(const proto::ClusterInfo& cluster,
                                                proto::TrustZonesConfig layout,
                                                const ZoneEdit& edit, const json::Uuid& fresh_id);

void print_zone_layout(const proto::TrustZonesConfig& layout, const proto::ClusterInfo& cluster,
                       std::ostream& out);

}  // namespace korvel::commands
