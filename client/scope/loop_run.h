#pragma once

// A loop of a command's own: a blocking step that runs its coroutines on an io_context of its own
// (the doctor's node steps, an old node's update) ends with the command, as the command's runtime
// does.

#include <boost/asio/awaitable.hpp>

#include "core/result/result.h"

namespace korvel::scope {

// Runs `task` on a loop of its own until it finishes (`Unit`) or the command is ending (a
// signal, a failed output): that stops the loop at once wherever the task waits, and the task's
// frames unwind before this returns the ending text. A failure the task throws is thrown again.
Status<> run_until_ending(boost::asio::awaitable<void> task);

}  // namespace korvel::scope
