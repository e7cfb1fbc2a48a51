#pragma once

// The bound a command's declaration states for the list its answer holds
// (desktop::kNAMEAnswerMaxItems). A body whose list would pass it says so in its answer rather
// than cut the list short as if it were whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::desktop {

// "N ITEMS to list, K more than the MOST one answer holds" when `count` passes `most`.
std::optional<std::string> past_answer_bound(std::size_t count, std::size_t most,
                                             std::string_view items);

}  // namespace korvel::desktop
