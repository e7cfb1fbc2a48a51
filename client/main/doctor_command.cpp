#include <ostream>

#include "client/main/machine_commands.h"
#include "client/node_doctor/repairs.h"

namespace korvel::entry {

Outcome run_doctor_local_step(const cli::commands::Doctor& doctor, AppContext& context) {
  auto services = platform::make_service_backend();
  auto done = node_doctor::run_node_doctor(doctor.fix, *services, context.io.out);
  context.io.out << std::flush;
  if (!done) return failure(done.error());
  return 0;
}

}  // namespace korvel::entry
