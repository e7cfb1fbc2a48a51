#include "platform/local_boundary/session_bus.h"

namespace korvel::platform::local_boundary {

// Windows has no session bus nor system bus of the desktop's: none is named, and none is there
// for a library to reach.
std::optional<std::string> name_the_session_bus(const std::optional<std::filesystem::path>&) {
  return std::nullopt;
}

void name_no_session_bus() {}

bool session_bus_named() {
  return false;
}

std::optional<std::string> name_the_system_bus() {
  return std::nullopt;
}

void name_no_system_bus() {}

bool system_bus_named() {
  return false;
}

std::optional<std::string> name_the_accessibility_bus() {
  return std::nullopt;
}

}  // namespace korvel::platform::local_boundary
