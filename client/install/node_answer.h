#pragma once

// Whether the node a start left running answers on the port its settings name: a service that
// runs is not yet a node that answers, and one whose port another account holds never will.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::install {

inline constexpr std::chrono::seconds kNodeAnswerWait{15};

// Waits (at most kNodeAnswerWait) until the node answers GET /identify at the bind address and
// port of the settings at `config` (127.0.0.1 and the default port where they name none). The
// error says why not: "korveld cannot listen: port P on this machine is held by uid N (name),
// another account than this one"; "korveld cannot listen: port P on this machine is taken by
// another program" (a listener of this account's, once the node is gone); "korveld stopped as
// it started, without answering on port P (`korvel doctor` looks into why)"; or "korveld did not
// answer on port P within 15 seconds".
Status<> wait_for_node_to_answer(const std::filesystem::path& config,
                                 platform::ServiceBackend& services);

// The first words above when another account holds the node's port, or, for a node that is
// gone, when anything holds it; else none.
std::optional<std::string> why_node_cannot_listen(const std::filesystem::path& config,
                                                  bool node_gone);

}  // namespace korvel::install
