/*
 * Words a limit in whole seconds when it divides evenly, otherwise in milliseconds: 1500 gives
 * "1500 milliseconds".
 */
#include "node/deadline.h"

#include <fmt/format.h>

namespace korvel::node {

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0) return fmt::format("{} milliseconds", limit.count());
  const auto seconds = limit.count() / 1000;
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

}  // namespace korvel::node
