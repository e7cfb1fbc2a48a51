#include "platform/local_boundary/program_module.h"

namespace korvel::platform::local_boundary {

std::string windows_module_file_name(std::string_view module) {
  return std::string(module) + ".dll";
}

}  // namespace korvel::platform::local_boundary
