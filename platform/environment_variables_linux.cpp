/*
 * Works on the C library's environment with bytes unconverted; both lookups return copies, so a
 * later set cannot change what a caller holds.
 */
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/files/os_error_linux.h"
#include "platform/environment_variables.h"

extern char** environ;

namespace korvel::platform {

std::optional<std::string> environment_value(std::string_view name) {
  // getenv needs a terminating NUL, which a string_view need not have.
  const std::string terminated(name);
  const char* value = std::getenv(terminated.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> variables;
  // environ itself can be null, as after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The first '=' splits: "A=b=c" gives "A" and "b=c", "A=" an empty value.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(std::string(text.substr(0, equals)),
                           std::string(text.substr(equals + 1)));
  }
  return variables;
}

Result<Unit, files::SystemError> set_environment_variable(const std::string& name,
                                                          const std::string& value) {
  // The 1 makes setenv replace an existing value.
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return files::last_system_error();
  return Unit{};
}

}  // namespace korvel::platform
