/*
 * Returns names unchanged in both directions, since a program's file has no suffix here.
 */
#include "platform/program_file_name.h"

namespace korvel::platform {

std::string program_file_name(std::string_view program) {
  return std::string(program);
}

std::string program_of_file_name(std::string_view file) {
  return std::string(file);
}

}  // namespace korvel::platform
