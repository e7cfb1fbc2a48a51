// The updates: `korvel update` on this machine and `korvel update-node` over the node connection,
// to the connected node or across the cluster.
#include "client/commands/gen/handlers_cluster.h"

#include "client/node_doctor/service_definition.h"
#include "client/scope/blocking_steps.h"
#include "client/scope/command_scope.h"
#include "client/settings/update_settings.h"
#include "client/update/node_update.h"
#include "client/update/self_update.h"
#include "client/update/update_source.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"

namespace korvel::commands {

namespace asio = boost::asio;

namespace {

// Releases take minutes to download and stage on a node.
constexpr std::chrono::minutes kNodeUpdateWait{10};

template <class Args>
update::UpdateSourceOptions source_options(const Args& args) {
  return {args.from, args.channel.has_value(), args.remote_token, args.version};
}

}  // namespace

asio::awaitable<Status<>> run(const cli::commands::Update& args, LocalContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto source,
      update::resolve_update_source(source_options(args),
                                    settings::read_local_node_update_settings(), context.io.err));
  const update::SelfUpdateRequest request{source.manifest_url, source.token, args.dry_run,
                                          std::string(build_info::kVersion), std::nullopt};
  KORVEL_CO_ASSIGN_OR_RETURN(const auto outcome, co_await update::run_cli_self_update(
                                                     request, context.io.out, context.io.scope));
  if (outcome != update::SelfUpdateOutcome::replaced) co_return Unit{};
  // The swap replaced the program alone: the node's service is brought to this release's
  // definition here, as an earlier release defined it. The update itself is done whatever
  // becomes of that, and says so by its status.
  const auto services = scope::service_backend(context.io.scope);
  if (auto brought = node_doctor::bring_node_definition_up_to_date(*services, context.io.out);
      !brought) {
    context.io.err << "warning: " << visible_one_line_text(brought.error().full_text())
                   << "; `korvel doctor --fix` does it\n"
                   << std::flush;
  }
  co_return Unit{};
}

asio::awaitable<Status<>> run(const cli::commands::UpdateNode& args, ConnectedContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto source,
      update::resolve_update_source(source_options(args),
                                    settings::read_local_node_update_settings(), context.io.err));
  const update::NodeUpdateIo io{context.io.out, context.io.err, kNodeUpdateWait,
                                context.io.reply_timeout};
  if (!args.cluster && !args.dry_run) {
    co_return co_await update::request_daemon_self_update(context.node, source,
                                                          args.refresh_artifacts, io);
  }
  const update::ClusterUpdateOptions options{args.cluster, args.dry_run, args.refresh_artifacts,
                                             args.match_node};
  co_return co_await update::run_cluster_update(context.node, source, options, io);
}

}  // namespace korvel::commands
