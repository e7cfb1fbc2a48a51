/*
 * Turns a diagnosis of the local install into output and, when asked, into repairs.
 * run_node_doctor inspects, diagnoses, reports and plans; without the fix flag it ends with a line
 * of advice, and with it apply_node_repairs carries out the plan before a second inspection is
 * reported. What can be refused up front, missing rights or an unknown daemon image, is settled
 * before the first repair changes anything.
 */
#include "client/node_doctor/repairs.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>

#include "client/node_doctor/cutover.h"
#include "client/node_doctor/old_node_update.h"
#include "client/node_doctor/service_definition.h"
#include "client/settings/install_layout.h"
#include "core/build_info.h"
#include "core/result/result_try.h"
#include "platform/environment_variables.h"
#include "platform/machine_rights.h"
#include "platform/system_words.h"

namespace korvel::node_doctor {

namespace {

constexpr std::string_view kFixAdviceWithoutRights = "Run `korvel doctor --fix` to {steps}.";

// None when this run may repair the machine's services, else the refusal in the rights' words.
std::optional<Error> missing_rights() {
  const platform::MachineRights rights = platform::machine_rights();
  // With KORVEL_SYSTEM_ROOT set the rights are not demanded, even when the platform has not
  // granted them.
  if (rights.granted || platform::environment_value("KORVEL_SYSTEM_ROOT")) return std::nullopt;
  return platform::machine_rights_refusal(platform::system_words().repair_needs_rights, rights);
}

Status<> apply_one(const RepairAction& action, const LocalNodeState& state,
                   const CutoverContext& context, bool olmetd_started_here) {
  platform::ServiceBackend& services = context.services;
  switch (action.kind) {
    case RepairKind::StartNamedService:
      return services.start(action.service);
    case RepairKind::StopAndDisableOldService: {
      // Stop comes before disable, and a failed stop returns at once, leaving the service's
      // enablement untouched.
      KORVEL_TRY(services.stop("olmetd"));
      return services.disable("olmetd");
    }
    case RepairKind::RemoveOldService:
      return services.remove("olmetd");
    case RepairKind::RemoveLeftoverService:
      return services.remove("korveld");
    case RepairKind::ReplaceOldProgram:
      return replace_old_program(state, context);
    case RepairKind::RollBackCutover:
      return roll_back_cutover(state, context);
    case RepairKind::UpdateNode:
      return update_old_node(state, context, olmetd_started_here);
    case RepairKind::UpdateServiceDefinition:
      return bring_node_definition_up_to_date(services, context.out);
  }
  return Unit{};
}

}  // namespace

Status<> apply_node_repairs(const std::vector<RepairAction>& plan, const LocalNodeState& state,
                            platform::ServiceBackend& services, std::ostream& out,
                            scope::CommandScope& scope) {
  if (repairs_need_rights(plan, state)) {
    if (auto refused = missing_rights()) return std::move(*refused);
  }
  std::filesystem::path image;
  for (const auto& action : plan) {
    if (action.kind != RepairKind::ReplaceOldProgram &&
        action.kind != RepairKind::RollBackCutover) {
      continue;
    }
    // Only the replacement and the rollback need the daemon image. Looking it up in a pass of its
    // own makes a failed lookup end the run before any repair; for other plans the path stays
    // empty.
    KORVEL_ASSIGN_OR_RETURN(auto found, settings::daemon_image_path());
    image = found;
  }
  bool olmetd_started_here = false;
  const CutoverContext context{scope, services, out, image, std::string(build_info::kVersion)};
  for (const auto& action : plan) {
    out << "==> " << capitalize_first(describe_repair(action)) << "\n" << std::flush;
    KORVEL_TRY(apply_one(action, state, context, olmetd_started_here));
    // Updated after the action succeeded, so only later actions see it. In a plan that starts
    // olmetd and then updates the node, the update runs with true and gives the daemon time to
    // come up; starting korveld leaves it false.
    olmetd_started_here |=
        action.kind == RepairKind::StartNamedService && action.service == "olmetd";
  }
  return Unit{};
}

Status<> run_node_doctor(bool fix, platform::ServiceBackend& services, std::ostream& out,
                         scope::CommandScope& scope) {
  LocalNodeState state = inspect_local_node(services);
  NodeDiagnosis diagnosis = diagnose_local_node(state);
  out << render_node_report(state, diagnosis);
  auto plan = plan_node_repairs(diagnosis, state);
  if (plan.empty()) return Unit{};
  if (!fix) {
    // Repairs of the user's own registrations alone need no rights, and are said without them.
    const std::string_view advice = repairs_need_rights(plan, state)
                                        ? platform::system_words().doctor_fix_advice
                                        : kFixAdviceWithoutRights;
    out << "\n"
        << fmt::format(fmt::runtime(advice), fmt::arg("steps", describe_repairs(plan))) << "\n";
    return Unit{};
  }
  out << "\n";
  KORVEL_TRY(apply_node_repairs(plan, state, services, out, scope));
  // The first state is stale once repairs have run, so the closing report needs a new inspection.
  // A failed repair returns above and prints no second report.
  LocalNodeState after = inspect_local_node(services);
  out << "\n" << render_node_report(after, diagnose_local_node(after));
  return Unit{};
}

}  // namespace korvel::node_doctor
