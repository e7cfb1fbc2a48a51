#include <ostream>

#include "client/cli/gen/handlers_local_node.h"
#include "client/install/daemon_control.h"
#include "platform/service.h"

namespace korvel::commands {

using install::ServiceControl;

Status<> run(const cli::daemon::GetToken&, LocalContext& context) {
  return install::run_daemon_get_token(context.io.out, context.io.err);
}

Status<> run(const cli::daemon::GetConfig&, LocalContext& context) {
  return install::run_daemon_get_config(context.io.out);
}

Status<> run(const cli::daemon::Status& status, LocalContext& context) {
  return install::run_daemon_status(status.json, *platform::make_service_backend(),
                                    context.io.out);
}

Status<> run(const cli::daemon::Start&, LocalContext& context) {
  return install::run_daemon_control(ServiceControl::start, *platform::make_service_backend(),
                                     context.io.out);
}

Status<> run(const cli::daemon::Stop&, LocalContext& context) {
  return install::run_daemon_control(ServiceControl::stop, *platform::make_service_backend(),
                                     context.io.out);
}

Status<> run(const cli::daemon::Restart&, LocalContext& context) {
  return install::run_daemon_control(ServiceControl::restart, *platform::make_service_backend(),
                                     context.io.out);
}

Status<> run(const cli::commands::Version&, LocalContext& context) {
  install::run_version_command(context.io.out);
  return Unit{};
}

}  // namespace korvel::commands
