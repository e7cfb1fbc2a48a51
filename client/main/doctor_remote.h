#pragma once

// The doctor's steps that look at the node this run leads to: the cluster as the node sees it and
// the node's AI set-up. A node that cannot be reached is reported as not checked, not as a failure.

#include <boost/asio/awaitable.hpp>

#include "client/cli/cli.h"
#include "client/main/context.h"
#include "client/main/error_report.h"

namespace korvel::entry {

boost::asio::awaitable<Outcome> run_doctor_node_steps(const cli::Cli& cli, bool fix,
                                                      AppContext& context);

}  // namespace korvel::entry
