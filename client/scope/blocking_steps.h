#pragma once

// The blocking steps of a command that the command's runtime cannot stop by itself, because they
// hold its thread: a file copy, another program, a loop of the command's own for its connections.
// Each looks at the command's end itself and gives up at once once the command is ending (a
// signal, a failed output), so that no later step of the command runs; the entry then ends the
// command with the scope's status. tools/layout/check_sources.py refuses these steps made any
// other way in the command line.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result/result.h"
#include "platform/child_process.h"
#include "platform/service.h"

namespace korvel::scope {

class CommandScope;

// A descriptor that turns readable once the command is ending, for a blocking step that polls it
// beside its own (a copy's source: files::copy_contents, files::copy_file_durably). It stays open
// for the program's life.
int stop_descriptor(const CommandScope& scope);

// Runs another program as platform::run_program does; once the command is ending the program is
// ended (with what it started in its process group) and reaped, and the run fails with the ending
// text.
Result<platform::ChildResult> run_program(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          platform::RunOptions options = {});

// This machine's services as platform::make_service_backend gives them, with every systemctl run
// ended once the command is ending (the step then fails).
std::unique_ptr<platform::ServiceBackend> service_backend(const CommandScope& scope);

// Runs `work` to its end on a loop of its own (its connections, its waits), on this thread. Once
// the command is ending the loop stops wherever the work waits, and the work's frames unwind as
// the loop goes, before this returns: false then, true when the work ran to its end. An exception
// of the work is thrown again here.
bool run_on_own_loop(const std::function<boost::asio::awaitable<void>()>& work);

}  // namespace korvel::scope
