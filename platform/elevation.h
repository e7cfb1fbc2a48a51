#pragma once

// A program run with the machine's administrator rights. The system asks the user for them, in a
// prompt of its own that no program of the session can answer for the user, and runs the program
// once they are given: on Linux through pkexec, found on the search path as every program named
// by its bare name is (polkit's agent asks); on Windows through ShellExecuteEx's "runas" verb (the
// system's consent prompt). The run is otherwise run_program's (child_process.h): each argument
// its own word, its deadline, its stop, its output bounded.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "platform/child_process.h"

namespace korvel::platform {

// What the system's prompt came to.
enum class ElevationPrompt {
  granted,       // the rights were given and the program ran (its end says how it went)
  dismissed,     // the user closed the prompt or did not give the rights
  not_answered,  // nothing could ask the user (no agent of the session's, no desktop)
};

struct ElevatedEnd {
  ElevationPrompt prompt = ElevationPrompt::granted;
  // The run as the asking program ended it: for a prompt that was not granted, the asker's own
  // end (its exit status names the refusal).
  ChildResult run;
};

// The program that asks for the rights, as a message names it ("pkexec").
std::string_view elevation_asker();

// Runs `program` (an absolute path, one of this product's own) with `arguments` and the
// administrator's rights. An error only when the asking program cannot be started; `may_start`
// and the options as run_program takes them.
Result<ElevatedEnd> run_elevated(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options = {},
                                 const std::function<bool()>& may_start = {});

}  // namespace korvel::platform
