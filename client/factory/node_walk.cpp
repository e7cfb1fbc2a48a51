/*
 * Spreads one time budget over a run of nodes: the due time is fixed at construction, and
 * next_wait turns what is left of it into the next node's wait, so time a quick node leaves unused
 * passes to the later ones.
 */
#include "client/factory/node_walk.h"

#include <fmt/format.h>

#include <algorithm>

namespace korvel::factory {

std::string nodes_not_asked_text(std::size_t left_out) {
  return fmt::format("{} more node{} past the first {} {} not asked", left_out,
                     left_out == 1 ? "" : "s", kNodesAsked, left_out == 1 ? "was" : "were");
}

NodeWalkDeadline::NodeWalkDeadline(std::chrono::milliseconds whole, Clock::time_point start)
    : whole_(whole), due_(start + whole) {}

std::chrono::milliseconds NodeWalkDeadline::time_left(Clock::time_point now) const {
  if (now >= due_) return std::chrono::milliseconds(0);
  // Rounded up, so 0.3 ms left gives 1 ms and zero means only that the deadline has passed.
  return std::chrono::ceil<std::chrono::milliseconds>(due_ - now);
}

std::chrono::milliseconds NodeWalkDeadline::next_wait(std::size_t left,
                                                      Clock::time_point now) const {
  const std::chrono::milliseconds remaining = time_left(now);
  if (remaining.count() == 0) return remaining;
  // With a whole of 16 s and 100 nodes left at the start, the share is 160 ms, so the floor of 16
  // s / 8 = 2 s applies; with 1 s remaining the wait is cut to 1 s. A `left` of zero counts as
  // one, which avoids a division by zero.
  const std::chrono::milliseconds share =
      remaining / static_cast<std::chrono::milliseconds::rep>(std::max<std::size_t>(left, 1));
  return std::min(remaining, std::max(share, whole_ / kLeastShareOfWhole));
}

}  // namespace korvel::factory
