// Handing the application's node over to run on its own, and taking it back.

#include "app/commands/gen/local_node_commands.h"
#include "app/local_node/local_runtime.h"
#include "app/local_node/node_service.h"
#include "app/local_node/pairing_code_file.h"
#include "app/log/app_log.h"
#include "core/product.h"

namespace korvel::app::handlers {
namespace {

constexpr std::string_view kNoRuntime = "The local node runtime is not initialised.";

std::string no_node_in_this_build() {
  return std::string(
             "This build of the app carries no Korvel node. Install one with the install "
             "script from ") +
         std::string(product::kSiteName) + "/download, then connect to it.";
}

}  // namespace

Answer run(const desktop::LocalNodePromoteArgs& args, WaitingCommand& context,
           const LocalNodeOwners& owners) {
  const auto& runtime = owners.local_runtime;
  std::optional<PairingCodeFile> pairing;
  if (args.join) {
    auto made = PairingCodeFile::create(context.log);
    if (!made) return Answer::error(made.error().full_text());
    pairing.emplace(std::move(*made));
  }
  if (!runtime) return Answer::error(std::string(kNoRuntime));
  auto promoted = runtime->promote(context.scope, args.join,
                                   pairing ? std::optional(pairing->file()) : std::nullopt);
  if (!promoted) return Answer::error(promoted.error().full_text());
  return pairing ? Answer::json_text(json::quoted(pairing->code())) : Answer::null();
}

Answer run(const desktop::LocalNodeDemoteArgs&, WaitingCommand& context,
           const LocalNodeOwners& owners) {
  const auto& runtime = owners.local_runtime;
  if (!runtime) return Answer::error(std::string(kNoRuntime));
  auto demoted = runtime->demote(context.scope);
  if (!demoted) return Answer::error(demoted.error().full_text());
  return Answer::null();
}

// Sets the application's own node up with a fresh pairing code, starts it, and answers the code.
Answer run(const desktop::StartLocalNodeInstallArgs&, WaitingCommand& context,
           const LocalNodeOwners& owners) {
  const auto& runtime = owners.local_runtime;
  if (!runtime || !runtime->cli()) {
    return Answer::error(no_node_in_this_build());
  }
  // A second request (a double click) while the set-up runs is answered the same code.
  auto code = runtime->set_up_and_start(context.scope);
  if (!code) return Answer::error(code.error().full_text());
  context.log.log(LogLevel::info, "korvel_app_lib::commands::local_node",
                  "app-run local node set up and started");
  return Answer::json_text("{\"code\":" + json::quoted(*code) + "}");
}

// Repairs the machine's node with the local command-line program's installer, run with root
// rights; only the installer sees the pairing code.
Answer run(const desktop::RepairLocalNodeArgs&, WaitingCommand& context,
           const LocalNodeOwners& owners) {
  const auto& runtime = owners.local_runtime;
  if (!runtime || !runtime->cli()) {
    return Answer::error(no_node_in_this_build());
  }
  auto pairing = PairingCodeFile::create(context.log);
  if (!pairing) return Answer::error(pairing.error().full_text());
  if (auto repaired =
          run_local_node_installer(context.scope, *runtime->cli(), *pairing, context.log);
      !repaired) {
    return Answer::error(repaired.error().full_text());
  }
  context.log.log(LogLevel::info, "korvel_app_lib::commands::local_node",
                  "local node repair finished");
  return Answer::null();
}

Answer run(const desktop::LocalDaemonKindArgs&, WaitingCommand& context, const LocalNodeOwners&) {
  auto kind = detect_local_daemon_kind(context.scope);
  if (!kind) return Answer::error(kind.error().full_text());
  return Answer::json_text(json::quoted(*kind));
}

}  // namespace korvel::app::handlers
