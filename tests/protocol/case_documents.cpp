// The whole-document road and the diagnostic text over several lines, for the types the case
// files read on them, and the lookup of a road by its type's name.
#include <algorithm>
#include <vector>

#include "protocol/agent_docs.h"
#include "protocol/app_files.h"
#include "protocol/cluster_records.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/release_manifest.h"
#include "protocol/ssh.h"
#include "tests/protocol/case_type_roads.h"

namespace korvel::testing {
namespace {

template <class T>
std::string multi_line_debug(std::string_view text) {
  return read_and_show<T>(text,
                          [](const T& value) { return codec::multi_line_diagnostic_text(value); });
}

// A list document is written back as an array of its elements.
template <class T>
std::string document(std::string_view text) {
  auto read = codec::read_json_text_document<T>(text);
  if (!read) return "error: " + read.error().to_string();
  return codec::to_json_text(*read);
}

}  // namespace

TextRoad find_road(std::span<const NamedRoad> roads, std::string_view type) {
  const auto at = std::find_if(roads.begin(), roads.end(),
                               [&](const NamedRoad& road) { return road.first == type; });
  return at == roads.end() ? nullptr : at->second;
}

TextRoad multi_line_debug_road(std::string_view type) {
  static constexpr NamedRoad kRoads[] = {
      {"AgentAssetFileStatus", &multi_line_debug<proto::AgentAssetFileStatus>},
      {"AgentAssetKind", &multi_line_debug<proto::AgentAssetKind>},
      {"TrustZonesConfig", &multi_line_debug<proto::TrustZonesConfig>},
  };
  return find_road(kRoads, type);
}

TextRoad document_road(std::string_view type) {
  static constexpr NamedRoad kRoads[] = {
      {"AccountFile", &document<proto::AccountFile>},
      {"ProjectUiState", &document<proto::ProjectUiState>},
      {"RemoteArtifact", &document<proto::RemoteArtifact>},
      {"RemoteUpdateManifest", &document<proto::RemoteUpdateManifest>},
      {"SshAuthMethod", &document<proto::SshAuthMethod>},
      {"TornOutList", &document<std::vector<proto::TornOutEntry>>},
  };
  return find_road(kRoads, type);
}

}  // namespace korvel::testing
