#include "client/node_doctor/repairs.h"

#include <unistd.h>

#include <ostream>

#include "platform/user_folders.h"

namespace korvel::node_doctor {

namespace {

bool has_rights() {
  return ::geteuid() == 0 || platform::environment_value("KORVEL_SYSTEM_ROOT");
}

Status<> apply_one(const RepairAction& action, platform::ServiceBackend& services) {
  switch (action.kind) {
    case RepairKind::StartService:
      return services.start(action.service);
    case RepairKind::StopAndDisableOldService: {
      if (auto stopped = services.stop("olmetd"); !stopped) return stopped;
      return services.disable("olmetd");
    }
    case RepairKind::RemoveOldService:
      return services.remove("olmetd");
    case RepairKind::RemoveLeftoverService:
      return services.remove("korveld");
    case RepairKind::UpdateNode:
    case RepairKind::ReplaceOldProgram:
    case RepairKind::RollBackCutover:
      // Moving an Olmet-era node to korveld runs that node's own release update, which this
      // build does not carry.
      return Error{"this korvel cannot " + describe_repair(action) +
                   "; update the node with its own release tools"};
  }
  return Unit{};
}

}  // namespace

Status<> apply_node_repairs(const std::vector<RepairAction>& plan, const LocalNodeState&,
                            platform::ServiceBackend& services, std::ostream& out) {
  bool needs_rights = false;
  for (const auto& action : plan) needs_rights |= action.kind != RepairKind::UpdateNode;
  if (needs_rights && !has_rights()) {
    return Error{"repairing the daemon services needs root rights: run this with sudo"};
  }
  for (const auto& action : plan) {
    out << "==> " << capitalize_first(describe_repair(action)) << "\n" << std::flush;
    if (auto done = apply_one(action, services); !done) return done;
  }
  return Unit{};
}

Status<> run_node_doctor(bool fix, platform::ServiceBackend& services, std::ostream& out) {
  LocalNodeState state = inspect_local_node(services);
  NodeDiagnosis diagnosis = diagnose_local_node(state);
  out << render_node_report(state, diagnosis);
  auto plan = plan_node_repairs(diagnosis, state);
  if (plan.empty()) return Unit{};
  if (!fix) {
    out << "\nRun `korvel doctor --fix` as root (sudo) to " << describe_repairs(plan) << ".\n";
    return Unit{};
  }
  out << "\n";
  if (auto applied = apply_node_repairs(plan, state, services, out); !applied) return applied;
  LocalNodeState after = inspect_local_node(services);
  out << "\n" << render_node_report(after, diagnose_local_node(after));
  return Unit{};
}

}  // namespace korvel::node_doctor
