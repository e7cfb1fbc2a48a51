#include "client/settings/machine_label.h"
#include "core/files/path_text.h"
#include "core/text/utf8.h"
#include "platform/environment_variables.h"

namespace korvel::settings {

namespace {

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(const std::string& text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    while (length <= 4 && pos + length <= text.size() &&
           !is_valid_utf8(std::string_view(text).substr(pos, length))) {
      ++length;
    }
    if (length <= 4 && pos + length <= text.size()) {
      out.append(text, pos, length);
      pos += length;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += 1;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> machine_name(const EnvironmentLookup& environment) {
  for (const char* name : {"HOSTNAME", "COMPUTERNAME"}) {
    auto value = environment(name);
    if (value && !value->empty() && is_valid_utf8(*value)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> machine_name() {
  return machine_name([](const char* name) -> std::optional<std::string> {
    return platform::environment_value(name);
  });
}

std::string machine_and_directory_label(const std::optional<std::string>& machine,
                                        const std::optional<std::filesystem::path>& folder) {
  const std::string machine_part = machine.value_or("agent");
  if (!folder) return machine_part;
  std::filesystem::path normal = *folder;
  // "/work/repo/" names the folder "repo", as "/work/repo" does.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  const std::string component = lossy_utf8(files::path_utf8(normal.filename()));
  if (component.empty() || component == "." || component == "..") return machine_part;
  return machine_part + " - " + component;
}

std::string machine_and_directory_label() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  return machine_and_directory_label(
      machine_name(), error ? std::nullopt : std::optional<std::filesystem::path>(folder));
}

}  // namespace korvel::settings
