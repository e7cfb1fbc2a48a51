#include <ostream>

#include "client/install/local_node.h"
#include "client/main/machine_commands.h"

namespace korvel::entry {

Outcome run_local_node_command(const cli::LocalNodeCommand& command, AppContext& context) {
  auto services = platform::make_service_backend();
  Status<> done = Unit{};
  if (auto* setup = std::get_if<cli::local_node::Setup>(&command)) {
    auto output = install::run_local_node_setup(setup->dir, setup->port, setup->pairing_code_file,
                                                context.io.err);
    if (output)
      context.io.out << install::setup_output_json(*output) << "\n";
    else
      done = output.error();
  } else if (auto* promote = std::get_if<cli::local_node::Promote>(&command)) {
    done =
        install::run_local_node_promote(promote->dir, promote->network, promote->pairing_code_file,
                                        *services, context.io.out, context.io.err);
  } else {
    done =
        install::run_local_node_demote(std::get<cli::local_node::Demote>(command).dir, *services);
  }
  context.io.out << std::flush;
  if (!done) return failure(done.error());
  return 0;
}

}  // namespace korvel::entry
