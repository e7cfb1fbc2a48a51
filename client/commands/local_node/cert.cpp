#include <ostream>

#include "client/cli/gen/handlers_local_node.h"
#include "client/install/cert.h"
#include "client/install/daemon_control.h"
#include "platform/service.h"

namespace korvel::commands {

Status<> run(const cli::commands::Cert& cert, LocalContext& context) {
  std::filesystem::path config;
  if (cert.config) {
    config = *cert.config;
  } else {
    auto found = install::daemon_config_toml_path();
    if (!found) return found.error();
    config = *found;
  }
  return install::provision_tls_certificate(cert.name, cert.restart, config,
                                            *platform::make_service_backend(), context.io.out);
}

}  // namespace korvel::commands
