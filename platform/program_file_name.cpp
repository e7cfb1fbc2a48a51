/*
 * Adds or removes a final ".exe" by one shared suffix test that ignores ASCII case.
 */
#include "platform/program_file_name.h"

namespace korvel::platform {

namespace {

bool ends_in_exe(std::string_view name) {
  constexpr std::string_view kSuffix = ".exe";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view end = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string windows_program_file_name(std::string_view program) {
  if (ends_in_exe(program)) return std::string(program);
  return std::string(program) + ".exe";
}

std::string windows_program_of_file_name(std::string_view file) {
  // A file named just ".exe" is kept whole, since cutting it would leave an empty name;
  // "korvel.exe" has 10 characters, so its first 6 remain.
  if (!ends_in_exe(file) || file.size() == 4) return std::string(file);
  return std::string(file.substr(0, file.size() - 4));
}

}  // namespace korvel::platform
