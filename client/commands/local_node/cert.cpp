/*
 * Settles which configuration file a certificate run works on and hands the rest to
 * `provision_tls_certificate`. A path given on the command line wins, and the daemon's default is
 * looked up only without one, so a failing lookup cannot stop a run that named its file.
 */
#include <ostream>

#include "client/commands/gen/handlers_local_node.h"
#include "client/install/cert.h"
#include "client/scope/blocking_steps.h"
#include "client/settings/config_dir.h"
#include "core/result/result_try.h"

namespace korvel::commands {

Status<> run(const cli::commands::Cert& cert, LocalContext& context) {
  std::filesystem::path config;
  if (cert.config) {
    config = *cert.config;
  } else {
    KORVEL_ASSIGN_OR_RETURN(auto found, settings::daemon_config_toml_path());
    config = found;
  }
  return install::provision_tls_certificate(cert.name, cert.restart, config,
                                            *scope::service_backend(context.io.scope),
                                            context.io.out, context.io.scope);
}

}  // namespace korvel::commands
