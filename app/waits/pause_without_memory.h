#pragma once

// A pause for a thread whose last step found no memory. A pause in a scope needs memory for its
// wait (its sleeper and the scope's watch); this one needs none: it sleeps in steps of 10 ms and
// asks `ended` between them, so the owner's end still ends it within a step. The only pause of
// the desktop that is not a scope's: use it where a std::bad_alloc was just caught, nowhere else.
//
// Gives whether the pause ran its whole `total` (false: `ended` said so first).

#include <algorithm>
#include <chrono>
#include <thread>

namespace korvel::app {

template <typename Ended>
bool pause_without_memory(std::chrono::milliseconds total, Ended ended) {
  constexpr std::chrono::milliseconds kStep{10};
  for (auto left = total; left > left.zero(); left -= kStep) {
    if (ended()) return false;
    std::this_thread::sleep_for(std::min(kStep, left));
  }
  return !ended();
}

}  // namespace korvel::app
