// A value of any declared type that reads from a text must come back the same when it is
// written and read again, on the road of node messages and on that of parsed JSON values. The input
// names the type on its first line and holds the JSON text after it; a first line that names no
// type picks one by the line's bytes, so that every input reads some type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "devtools/types/type_index.h"
#include "protocol/codec/entry.h"

namespace {

const korvel::types::TypeEntry& pick_type(std::string_view line) {
  if (const auto* named = korvel::types::find_declared_type(line)) return *named;
  std::size_t hash = 0;
  for (const unsigned char c : line) hash = hash * 131 + c;
  const auto types = korvel::types::declared_types();
  return *types[hash % types.size()];
}

[[noreturn]] void fail(const korvel::types::TypeEntry& type, std::string_view problem) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(type.name.size()), type.name.data(),
               static_cast<int>(problem.size()), problem.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto& type = pick_type(input.substr(0, newline));
  const std::string_view text = input.substr(newline + 1);
  const auto result = type.round_trip(text);
  if (result.read && !result.problem.empty()) fail(type, result.problem);
  // The road of parsed JSON values (front-end arguments): what reads must come back the same
  // through a written JSON value, but for an infinite 32-bit reading, which is written as null.
  const auto written = type.read_value_and_write(text, korvel::types::ValueTrip::ThroughValue);
  if (!written) {
    const std::string_view problem = written.error().message;
    if (problem.starts_with(korvel::types::kValueTripFailure) &&
        !problem.ends_with("reads back as: invalid type: null, expected f32")) {
      fail(type, problem);
    }
  }
  return 0;
}
