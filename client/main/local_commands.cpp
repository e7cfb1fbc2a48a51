#include "client/main/local_commands.h"

#include <ostream>

#include "client/commands/identity_commands.h"
#include "client/commands/profile_commands.h"
#include "client/settings/config_dir.h"

namespace korvel::entry {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 14 does not deduce an aggregate's arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

commands::ProfileCommand profile_handler_command(const cli::ProfileCommand& command) {
  return std::visit(Overloaded{
                        [](const cli::profile::Add& add) -> commands::ProfileCommand {
                          // The parser gives an empty list when --nodes was left out; only a list
                          // that was given replaces the stored one.
                          std::optional<std::vector<std::string>> nodes;
                          if (!add.nodes.empty()) nodes = add.nodes;
                          return commands::ProfileAdd{add.name,  add.host, add.port,
                                                      add.token, add.tls,  nodes};
                        },
                        [](const cli::profile::List&) -> commands::ProfileCommand {
                          return commands::ProfileList{};
                        },
                        [](const cli::profile::Remove& remove) -> commands::ProfileCommand {
                          return commands::ProfileRemove{remove.name};
                        },
                        [](const cli::profile::Use& use) -> commands::ProfileCommand {
                          return commands::ProfileUse{use.name};
                        },
                        [](const cli::profile::Show& show) -> commands::ProfileCommand {
                          return commands::ProfileShow{show.name};
                        },
                    },
                    command);
}

Outcome finished(const Status<>& status, std::ostream& out) {
  out << std::flush;
  if (!status) return failure(status.error());
  return 0;
}

}  // namespace

Outcome run_profile(const cli::ProfileCommand& command, AppContext& context) {
  auto path = settings::profiles_path();
  if (!path) return failure(path.error());
  return finished(
      commands::run_profile_command(profile_handler_command(command), *path, context.io.out),
      context.io.out);
}

Outcome run_identity_local(const cli::IdentityCommand& command, AppContext& context) {
  commands::IdentityCommand handler_command;
  if (auto* forget = std::get_if<cli::identity::Forget>(&command)) {
    handler_command = commands::IdentityForget{forget->address};
  } else if (std::holds_alternative<cli::identity::List>(command)) {
    handler_command = commands::IdentityList{};
  } else {
    return failure(Error{"identity show needs a daemon connection"});
  }
  auto path = settings::known_nodes_path();
  if (!path) return failure(path.error());
  return finished(commands::run_identity_command(handler_command, *path, context.io.out),
                  context.io.out);
}

}  // namespace korvel::entry
