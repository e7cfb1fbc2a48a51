/*
 * Loads the lines of the file named by KORVEL_CORPUS on first use and keeps them, without the
 * empty ones, for all later calls.
 */
#include "bench/corpus.h"

#include <fstream>

namespace korvel::bench {

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(KORVEL_CORPUS);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

std::int64_t corpus_bytes() {
  // Line ends are not counted.
  std::int64_t n = 0;
  for (const auto& line : corpus()) n += static_cast<std::int64_t>(line.size());
  return n;
}

}  // namespace korvel::bench
