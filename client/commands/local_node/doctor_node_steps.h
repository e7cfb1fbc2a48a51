#pragma once

// The doctor's steps that look at the node this run leads to: the cluster as the node sees it and
// the node's AI set-up. A node that cannot be reached is reported as not checked, not as a failure.

#include <boost/asio/awaitable.hpp>

#include "client/commands/context.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"

namespace korvel::commands {

// `endpoint` is the node of the user's own session or machine, or why there is none.
boost::asio::awaitable<void> run_doctor_node_steps(const Result<tool_framework::Endpoint>& endpoint,
                                                   bool fix, CommandIo& io);

}  // namespace korvel::commands
