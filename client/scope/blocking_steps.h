#pragma once

// The blocking steps of a command that the command's runtime cannot stop by itself, because they
// hold its thread: a file copy, another program, a loop of the command's own for its connections.
// Each is handed the scope it runs in (the command's, or a tool call's) and gives up at once once
// that scope ends (its deadline, the end of a scope it is in, a signal, a failed output), so that
// no later step of it runs; the scope then has the end in words. tools/layout/check_sources.py
// refuses these steps made any other way in the command line.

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

// A stop that becomes ready once `scope` ends (CommandScope::stop_token), for a blocking step
// that watches it beside its own (a copy's source: files::copy_contents,
// files::copy_file_durably). It stays open for the scope's life.
files::StopToken stop_token(const CommandScope& scope);

// Runs another program as platform::run_program does; once `scope` ends the program is asked to
// end, killed after platform::kEndGrace (with what it started in its process group) and reaped,
// and the run fails with the scope's end in words.
Result<platform::ChildResult> run_program(CommandScope& scope,
                                          const platform::local_boundary::Program& program,
                                          const std::vector<std::string>& arguments,
                                          platform::RunOptions options = {});

// This machine's services as platform::make_service_backend gives them, with every systemctl run
// ended once `scope` ends (the step then fails).
std::unique_ptr<platform::ServiceBackend> service_backend(const CommandScope& scope);

// Runs `work` to its end on a loop of its own (its connections, its waits), on this thread. Once
// `scope` ends the loop stops wherever the work waits, and the work's frames unwind as the loop
// goes, before this returns: false then, the scope holding its end in words; true when the work
// ran to its end. An exception of the work is thrown again here.
bool run_on_own_loop(CommandScope& scope,
                     const std::function<boost::asio::awaitable<void>()>& work);

}  // namespace korvel::scope
