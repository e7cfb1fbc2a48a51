#include <ostream>

#include "client/install/cert.h"
#include "client/install/daemon_control.h"
#include "client/main/machine_commands.h"

namespace korvel::entry {

Outcome run_cert_command(const cli::commands::Cert& cert, AppContext& context) {
  std::filesystem::path config;
  if (cert.config) {
    config = *cert.config;
  } else {
    auto found = install::daemon_config_toml_path();
    if (!found) return failure(found.error());
    config = *found;
  }
  auto services = platform::make_service_backend();
  auto done = install::provision_tls_certificate(cert.name, cert.restart, config, *services,
                                                 context.io.out);
  context.io.out << std::flush;
  if (!done) return failure(done.error());
  return 0;
}

}  // namespace korvel::entry
