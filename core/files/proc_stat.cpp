/*
 * Reads the start time and the zombie state from a process's stat line, both counting from the
 * last ')' because the name may hold one too.
 */
#include "core/files/proc_stat.h"

#include <charconv>

namespace korvel::files {

std::optional<std::uint64_t> start_time_in_proc_stat(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (the state) to 21 come before it.
  for (int field = 3; field <= 22; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::string_view value = rest.substr(0, rest.find(' '));
    if (field == 22) {
      std::uint64_t ticks = 0;
      // The number must fill the whole field: "12x" or a value past 64 bits gives none, not a
      // partial result.
      auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), ticks);
      if (ec != std::errc{} || at != value.data() + value.size()) return std::nullopt;
      return ticks;
    }
    rest.remove_prefix(value.size());
  }
  return std::nullopt;
}

bool zombie_in_proc_stat(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  // In "4242 (sh) Z 1" the last ')' is at 8, so the state is at 10.
  return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace korvel::files
