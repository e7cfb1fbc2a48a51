#include <ostream>

#include "client/install/daemon_control.h"
#include "client/main/machine_commands.h"

namespace korvel::entry {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Outcome run_daemon_command(const cli::DaemonCommand& command, AppContext& context) {
  auto services = platform::make_service_backend();
  std::ostream& out = context.io.out;
  using install::ServiceControl;
  Status<> done = std::visit(
      Overloaded{
          [&](const cli::daemon::GetToken&) {
            return install::run_daemon_get_token(out, context.io.err);
          },
          [&](const cli::daemon::GetConfig&) { return install::run_daemon_get_config(out); },
          [&](const cli::daemon::Status& status) {
            return install::run_daemon_status(status.json, *services, out);
          },
          [&](const cli::daemon::Start&) {
            return install::run_daemon_control(ServiceControl::start, *services, out);
          },
          [&](const cli::daemon::Stop&) {
            return install::run_daemon_control(ServiceControl::stop, *services, out);
          },
          [&](const cli::daemon::Restart&) {
            return install::run_daemon_control(ServiceControl::restart, *services, out);
          },
          [&](const cli::daemon::Link&) -> Status<> {
            return Error{"`daemon link` needs a node connection"};
          },
      },
      command);
  out << std::flush;
  if (!done) return failure(done.error());
  return 0;
}

Outcome run_version(AppContext& context) {
  install::run_version_command(context.io.out);
  return 0;
}

}  // namespace korvel::entry
