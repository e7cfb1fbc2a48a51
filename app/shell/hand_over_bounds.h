#pragma once

// What one hand-over from a later start to the running instance carries. The start checks its
// arguments against these bounds before it sends anything, and the instance checks what it took
// against the same ones, so that every link and request handed over reaches the instance's
// windows, or the start is refused in words that name the bound: none is dropped on the way.

#include <cstddef>
#include <string>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

// The longest hand-over line (the arguments and the working folder as JSON, with its line end).
inline constexpr std::size_t kMaxHandOverLine = 64 * 1024;
// The most links of the program's scheme one start hands over; each is at most kMaxLinkBytes.
inline constexpr std::size_t kMaxHandedLinks = 64;
// The most "--shell-open" requests one start hands over: the instance opens one folder a start.
inline constexpr std::size_t kMaxHandedShellOpens = 1;

// Whether the instance takes every link and shell-open request among `args`: the error names the
// bound they pass.
Status<> check_hand_over_fits(const std::vector<std::string>& args);

// Whether a hand-over line of `line_bytes` fits kMaxHandOverLine: the error names the bound.
Status<> check_hand_over_line_fits(std::size_t line_bytes);

}  // namespace korvel::app
