#include "app/context/asset_table.h"

#include "app/context/path_hash/siphash.h"

namespace korvel::app {

const PathEntry* StaticPathMap::find(std::string_view path) const {
  if (displacements.empty() || entries.empty()) return nullptr;
  const PathHashes h = path_hashes(key, path);
  const auto& [d1, d2] = displacements[h.g % displacements.size()];
  const PathEntry& entry = entries[displaced_slot(h, d1, d2, entries.size())];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> AssetTable::fetch_asset(std::string_view path) const {
  const PathEntry* entry = assets.find(path);
  if (!entry) return std::nullopt;
  return asset_content(entry->bytes);
}

std::vector<PolicyHash> AssetTable::policy_hashes_for(std::string_view document) const {
  std::vector<PolicyHash> out(global_hashes.begin(), global_hashes.end());
  for (const auto& [path, hashes] : document_hashes) {
    if (path == document) out.insert(out.end(), hashes.begin(), hashes.end());
  }
  return out;
}

}  // namespace korvel::app
