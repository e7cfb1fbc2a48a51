/*
 * Forwards both directions to the Windows rules, so adding and removing ".exe" stay matched.
 */
#include "platform/program_file_name.h"

namespace korvel::platform {

std::string program_file_name(std::string_view program) {
  return windows_program_file_name(program);
}

std::string program_of_file_name(std::string_view file) {
  return windows_program_of_file_name(file);
}

}  // namespace korvel::platform
