// korvel: for now it parses its command line and says what it would run.

#include <cstdio>
#include <string>
#include <vector>

#include "client/cli/cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto cli = korvel::cli::parse_cli(args);
  if (!cli) {
    const auto& exit = cli.error();
    std::fputs(exit.text.c_str(), exit.to_stderr ? stderr : stdout);
    return exit.status;
  }
  std::printf("parsed: %s\n", std::string(korvel::cli::cli_command_name(cli->command)).c_str());
  return 0;
}
