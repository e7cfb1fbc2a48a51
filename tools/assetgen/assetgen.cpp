// korvel-assetgen [--stored] FOLDER OUTPUT.cpp: compiles the front end's files into the program's
// asset table. Each file is compressed as one Brotli stream, or kept as it is with --stored (for a
// build whose system has no Brotli to read it with, asset_table.h); the paths get a static
// perfect-hash map (SipHash-1-3 keyed by a chosen key, one displacement pair per five entries) so
// that a lookup hashes once and compares one entry.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/context/path_hash/siphash.h"

namespace fs = std::filesystem;
using korvel::app::displaced_slot;
using korvel::app::path_hashes;
using korvel::app::PathHashes;

namespace {

struct File {
  std::string path;
  std::string stream;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "korvel-assetgen: Brotli refused a file\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

struct Layout {
  std::uint64_t key;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> slots;  // slot -> file index
};

// Places the largest buckets first, each with the first pair that lands all its keys on free
// slots; another key is tried when a bucket finds none.
std::optional<Layout> try_layout(const std::vector<File>& files, std::uint64_t key) {
  const std::size_t n = files.size();
  const std::size_t buckets_n = (n + 4) / 5;
  std::vector<PathHashes> hashes;
  std::vector<std::vector<std::size_t>> buckets(buckets_n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(path_hashes(key, files[i].path));
    buckets[hashes.back().g % buckets_n].push_back(i);
  }
  std::vector<std::size_t> order(buckets_n);
  for (std::size_t i = 0; i < buckets_n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });
  Layout layout{key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(buckets_n),
                std::vector<std::size_t>(n, SIZE_MAX)};
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::uint32_t> taken;
        bool ok = true;
        for (std::size_t i : buckets[b]) {
          const std::uint32_t slot = displaced_slot(hashes[i], d1, d2, n);
          if (layout.slots[slot] != SIZE_MAX ||
              std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < taken.size(); ++k) layout.slots[taken[k]] = buckets[b][k];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out << buf;
    if (++column % 40 == 0) out << "\"\n    \"";
  }
  out << '"';
}

}  // namespace

int main(int argc, char** argv) {
  const bool stored = argc == 4 && std::string_view(argv[1]) == "--stored";
  if (argc != 3 && !stored) {
    std::cerr << "usage: korvel-assetgen [--stored] FOLDER OUTPUT.cpp\n";
    return 2;
  }
  argv += stored ? 1 : 0;
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = "/" + fs::relative(entry.path(), root).generic_string();
    std::string content = read_file(entry.path());
    files.push_back({rel, stored ? std::move(content) : compress(content)});
  }
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.path < b.path; });
  if (files.empty()) {
    std::cerr << "korvel-assetgen: no files under " << root << "\n";
    return 1;
  }
  std::optional<Layout> layout;
  // A fixed sequence of keys keeps the output the same from one build to the next.
  for (std::uint64_t key = 0x9e3779b97f4a7c15ULL; !layout; key = key * 6364136223846793005ULL + 1) {
    layout = try_layout(files, key);
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated by korvel-assetgen from the front end's files. Do not edit.\n"
      << "#include \"app/context/asset_table.h\"\n\n"
      << "namespace korvel::app {\nnamespace {\n\n";
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    out << "// " << files[layout->slots[slot]].path << "\n";
    out << "constexpr char kStream" << slot << "[] =\n    ";
    write_literal(out, files[layout->slots[slot]].stream);
    out << ";\n";
  }
  out << "\nconstexpr std::pair<std::uint32_t, std::uint32_t> kDisplacements[] = {\n";
  for (const auto& [d1, d2] : layout->displacements) out << "    {" << d1 << "u, " << d2 << "u},\n";
  out << "};\n\nconstexpr PathEntry kEntries[] = {\n";
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const File& f = files[layout->slots[slot]];
    out << "    {\"" << f.path << "\", {kStream" << slot << ", " << f.stream.size() << "}},\n";
  }
  out << "};\n\n}  // namespace\n\nAssetTable frontend_asset_table() {\n"
      << "  return AssetTable{StaticPathMap{" << layout->key
      << "ULL, kDisplacements, kEntries}, {}, {}};\n"
      << "}\n\n}  // namespace korvel::app\n";
  return out ? 0 : 1;
}
