#include <unistd.h>

#include <iostream>

#include "client/install/wizard.h"
#include "client/main/machine_commands.h"

namespace korvel::entry {

Outcome run_install_command(const cli::commands::Install& install, AppContext& context) {
  install::InstallOptions options;
  options.non_interactive = install.non_interactive;
  options.name = install.name;
  options.json = install.json;
  options.port = install.port;
  options.bind = install.bind;
  options.user_secret = install.user_secret;
  options.pairing_code = install.pairing_code;
  options.pairing_code_file = install.pairing_code_file;
  options.reinstall = install.reinstall;
  options.user = install.user;
  install::ConsoleIo io{context.io.in, context.io.out, context.io.err,
                        &context.io.in == &std::cin && ::isatty(STDIN_FILENO) == 1};
  auto services = platform::make_service_backend();
  auto done = install::run_install(options, io, *services);
  context.io.out << std::flush;
  if (!done) return failure(done.error());
  return 0;
}

}  // namespace korvel::entry
