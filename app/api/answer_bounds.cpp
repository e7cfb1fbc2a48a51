#include "app/api/answer_bounds.h"

#include <fmt/format.h>

namespace korvel::desktop {

std::optional<std::string> past_answer_bound(std::size_t count, std::size_t most,
                                             std::string_view items) {
  if (count <= most) return std::nullopt;
  return fmt::format("{} {} to list, {} more than the {} one answer holds", count, items,
                     count - most, most);
}

}  // namespace korvel::desktop
