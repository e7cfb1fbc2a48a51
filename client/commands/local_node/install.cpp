/*
 * Carries the install command's arguments into the options of the install wizard, runs it, and
 * passes its result on. On failure it can also leave the error in a file the caller named.
 */
#include <iostream>

#include "client/commands/gen/handlers_local_node.h"
#include "client/install/error_file.h"
#include "client/install/wizard.h"
#include "client/scope/blocking_steps.h"
#include "platform/terminal.h"

namespace korvel::commands {

Status<> run(const cli::commands::Install& install, LocalContext& context) {
  // Copied field by field: a new argument has no effect on the install until it is added here too.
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
  install::ConsoleIo io{
      context.io.in, context.io.out, context.io.err,
      &context.io.in == &std::cin && platform::is_terminal(platform::StandardStream::input)};
  auto installed = install::run_install(options, io, *scope::service_backend(context.io.scope),
                                        context.io.scope);
  // The file is written only after a failed install. If writing it fails too, that is just a
  // warning, so the caller still gets the install's own error.
  if (!installed && install.error_file) {
    // The report's words as the error output holds them, for a caller that cannot read it.
    if (auto kept = install::write_error_file(*install.error_file,
                                              "Error: " + installed.error().full_text() + "\n");
        !kept) {
      context.io.err << "warning: " << kept.error().full_text() << "\n";
    }
  }
  return installed;
}

}  // namespace korvel::commands
