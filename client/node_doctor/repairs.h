#pragma once

// The doctor's local-install step: the report, the repair plan, and the repairs with --fix.

#include <iosfwd>
#include <vector>

#include "client/node_doctor/local_node.h"
#include "core/result/result.h"

namespace korvel::scope {
class CommandScope;
}

namespace korvel::node_doctor {

// Carries the plan out in order, printing "==> {Action}" before each; stops at the first error.
Status<> apply_node_repairs(const std::vector<RepairAction>& plan, const LocalNodeState& state,
                            platform::ServiceBackend& services, std::ostream& out,
                            scope::CommandScope& scope);

// Prints the report and, without --fix, the plan; with --fix repairs and reports again.
Status<> run_node_doctor(bool fix, platform::ServiceBackend& services, std::ostream& out,
                         scope::CommandScope& scope);

}  // namespace korvel::node_doctor
