#pragma once

// The node's service definition (korveld) as an earlier release left it, brought to this
// release's by the commands that touch the install: `update` after its swap, `daemon start`,
// `stop` and `restart` before they act, and `doctor --fix`.

#include <iosfwd>
#include <string>

#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::node_doctor {

// How the node's definition stands against this release's (the doctor's look; nothing changes).
Result<platform::DefinitionReview> review_node_definition(platform::ServiceBackend& services);

// Rewrites the node's definition where an earlier release wrote it, the service manager told,
// and says so in one line on `out`; the user's own and a current one are left as they are and
// nothing is said. Error: "bringing the korveld service's definition up to v{version}'s: {cause}".
Status<> bring_node_definition_up_to_date(platform::ServiceBackend& services, std::ostream& out);

}  // namespace korvel::node_doctor
