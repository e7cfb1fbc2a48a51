#pragma once

// The front end's files, carried inside the program: each under its path ("/index.html"),
// compressed as one Brotli stream, found through a static perfect-hash map. The table refers to
// constant data generated at build time from frontend/; nothing is copied or decompressed until a
// file is asked for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::app {

struct PathEntry {
  std::string_view path;
  std::string_view bytes;  // the stored Brotli stream
};

// Entry i is the one whose path hashes to slot i; one slot is looked at, never more.
struct StaticPathMap {
  std::uint64_t key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const PathEntry> entries;

  const PathEntry* find(std::string_view path) const;
};

enum class PolicyHashKind { script, style };
struct PolicyHash {
  PolicyHashKind kind;
  std::string_view source;
};

struct AssetTable {
  StaticPathMap assets;
  std::span<const PolicyHash> global_hashes;
  // By document path; empty in a table without per-document hashes.
  std::span<const std::pair<std::string_view, std::span<const PolicyHash>>> document_hashes;

  // The shell's set-up hook; the table needs no set-up.
  void prepare() const {}
  // The file's content; none when absent or when its stream does not decode.
  std::optional<std::string> fetch_asset(std::string_view path) const;
  // Every entry in slot order, with its stored (compressed) bytes.
  std::span<const PathEntry> list_assets() const { return assets.entries; }
  std::vector<PolicyHash> policy_hashes_for(std::string_view document) const;
};

// The table generated from the front end's files.
AssetTable frontend_asset_table();

// A file's content from its stream as this build's table keeps it: a Brotli stream where the
// build has Brotli (brotli_decompress), else the bytes as they are (the Windows build;
// tools/assetgen's --stored); none when it does not decode.
std::optional<std::string> asset_content(std::string_view stream);

// Decompresses one Brotli stream; none when it does not decode (a build with Brotli only).
std::optional<std::string> brotli_decompress(std::string_view stream);

}  // namespace korvel::app
