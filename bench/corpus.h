#pragma once

// The message corpus that the benchmarks read: one node message a line.

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::bench {

const std::vector<std::string>& corpus();
std::int64_t corpus_bytes();

}  // namespace korvel::bench
