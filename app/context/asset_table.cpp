#include "app/context/asset_table.h"

#include <brotli/decode.h>

#include "app/context/path_hash/siphash.h"

namespace korvel::app {

const PathEntry* StaticPathMap::find(std::string_view path) const {
  if (displacements.empty() || entries.empty()) return nullptr;
  const PathHashes h = path_hashes(key, path);
  const auto& [d1, d2] = displacements[h.g % displacements.size()];
  const PathEntry& entry = entries[displaced_slot(h, d1, d2, entries.size())];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr,
                                           nullptr);
    std::size_t size = 0;
    const std::uint8_t* piece = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(piece), size);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream cut short asks for more input that never comes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> AssetTable::fetch_asset(std::string_view path) const {
  const PathEntry* entry = assets.find(path);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->bytes);
}

std::vector<PolicyHash> AssetTable::policy_hashes_for(std::string_view document) const {
  std::vector<PolicyHash> out(global_hashes.begin(), global_hashes.end());
  for (const auto& [path, hashes] : document_hashes) {
    if (path == document) out.insert(out.end(), hashes.begin(), hashes.end());
  }
  return out;
}

}  // namespace korvel::app
