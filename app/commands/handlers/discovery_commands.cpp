// Finding nodes without typing an address: the node on this machine, and a scan of the networks
// around it.

#include <mutex>
#include <shared_mutex>

#include "app/api/answer_bounds.h"
#include "app/commands/gen/discovery_commands.h"
#include "app/discovery/scan.h"
#include "app/log/app_log.h"
#include "protocol/codec/json_io.h"

namespace korvel::app::handlers {

namespace {
constexpr std::string_view kTarget = "korvel_app_lib::commands::discovery";
}

Answer run(const desktop::ProbeLocalNodeArgs&, WaitingCommand& context,
           const DiscoveryOwners& owners) {
  auto found = discovery::probe_local_node(context.scope, owners.runtime.get(), &context.log);
  if (!found) return Answer::error(found.error().full_text());
  return *found ? Answer::json_text(codec::to_json_text(**found)) : Answer::null();
}

Answer run(const desktop::ScanForDaemonsArgs&, WaitingCommand& context,
           const DiscoveryOwners& owners) {
  context.log.log(LogLevel::info, kTarget, "scan_for_daemons: starting network scan");
  discovery::ScanSettings settings;
  settings.profiles = owners.profiles.list();
  settings.log = &context.log;
  settings.runtime = owners.runtime.get();
  settings.mdns = &owners.mdns;
  auto scanned = discovery::scan_for_nodes(context.scope, settings);
  if (!scanned) return Answer::error(scanned.error().full_text());
  auto results = std::move(*scanned);
  context.log.log(LogLevel::info, kTarget, "scan_for_daemons: tunnel scan complete",
                  {{"reached", std::to_string(results.tunnel.size())}});
  auto list = discovery::merge_discovery_results(std::move(results));
  context.log.log(LogLevel::info, kTarget, "scan_for_daemons: scan complete",
                  {{"count", std::to_string(list.size())}});
  if (auto past = desktop::past_answer_bound(list.size(), desktop::kScanForDaemonsAnswerMaxItems,
                                             "nodes found")) {
    return Answer::error(std::move(*past));
  }
  return Answer::json_text(codec::to_json_text(list));
}

}  // namespace korvel::app::handlers
