#include "platform/program_arguments.h"

#include <utility>

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  if (argc > 0 && argv != nullptr) arguments.assign(argv, argv + argc);
  return korvel::platform::program_main(std::move(arguments));
}
