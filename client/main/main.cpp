// korvel: the command-line client of a Korvel node.

#include "client/main/entry.h"
#include "platform/program_arguments.h"

int korvel::platform::program_main(std::vector<std::string> arguments) {
  return korvel::entry::korvel_main(std::move(arguments));
}
