#include "platform/program_arguments.h"

namespace korvel::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  if (argc <= 0 || argv == nullptr) return {};
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace korvel::platform
