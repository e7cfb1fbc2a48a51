#pragma once

// The doctor asking a running olmetd to update itself to this release through its own
// self-update, whose new code then cuts the node over to korveld.

#include "client/node_doctor/cutover.h"

namespace korvel::node_doctor {

// `olmetd_started_here`: the repair run started olmetd itself, so a daemon that does not answer
// yet is given time to come up.
Status<> update_old_node(const LocalNodeState& state, const CutoverContext& context,
                         bool olmetd_started_here);

}  // namespace korvel::node_doctor
