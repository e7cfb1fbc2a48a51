// `korvel history config|restore-config|restore-db --offline`, on the node files of this machine.

#include "client/commands/gen/handlers_work_groups.h"
#include "client/history/offline_history.h"
#include "client/install/install_daemon.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_ending.h"
#include "client/settings/config_dir.h"

namespace korvel::commands {

namespace {

// Bundles what the offline history functions need from this context: both output streams, a daemon
// probe, two path lookups, a stop token and a pause. The probe holds the context's scope by
// reference, so the result must not outlive the context; the handlers below pass it on as a
// temporary.
config_history::OfflineIo offline_io(LocalContext& context) {
  return {context.io.out,
          context.io.err,
          [&scope = context.io.scope] {
            // Runs when the callee invokes the probe, not while the bundle is being built, so the
            // answer is as fresh as that call.
            return install::install_daemon_running(*scope::service_backend(scope));
          },
          settings::daemon_config_toml_path,
          settings::node_data_dir,
          scope::stop_token(context.io.scope),
          scope::pause_blocking};
}

}  // namespace

Status<> run(const cli::history::Config& args, LocalContext& context) {
  return config_history::run_offline_config_list({args.offline, args.config, args.json},
                                                 offline_io(context));
}

// Unlike the database restore below, this one also passes on the auth token choice and `force`.
Status<> run(const cli::history::RestoreConfig& args, LocalContext& context) {
  return config_history::run_offline_restore_config(
      {args.version, args.offline, args.config, args.data_dir, args.include_auth_tokens,
       args.force},
      offline_io(context));
}

Status<> run(const cli::history::RestoreDb& args, LocalContext& context) {
  return config_history::run_offline_restore_db(
      {args.version, args.offline, args.config, args.data_dir}, offline_io(context));
}

}  // namespace korvel::commands
