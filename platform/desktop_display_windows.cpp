#include "platform/desktop_display.h"

namespace korvel::platform {

DisplayNames display_names_now() {
  return {};
}

Result<ReachedDisplay> reach_window_display(const DisplayNames&) {
  return Error{"no X or Wayland display is opened on this system: the desktop is the session's"};
}

std::vector<ReachedDisplay> named_window_displays(const DisplayNames&) {
  return {};
}

std::optional<std::string> named_display_identity(const DisplayNames&) {
  return std::nullopt;
}

std::optional<ProcessEnvironment> environment_of_process(std::int64_t) {
  return std::nullopt;
}

std::optional<std::vector<std::string>> display_identities_of_process(std::int64_t) {
  return std::nullopt;
}

bool display_answers_within(const ReachedDisplay&, std::chrono::milliseconds) {
  return true;
}

Status<> check_window_runtime_folder(const std::filesystem::path&) {
  return Unit{};
}

Status<> check_toolkit_x_connection(int, const std::string&) {
  return Unit{};
}

}  // namespace korvel::platform
