#pragma once

// A program run with the machine's administrator rights. The system asks the user for them, in a
// prompt of its own that no program of the session can answer for the user, and runs the program
// once they are given: on Linux through pkexec, found on the search path as every program named
// by its bare name is (polkit's agent asks); on Windows through ShellExecuteEx's "runas" verb (the
// system's consent prompt). Each argument is its own word, and the run keeps its deadline and its
// stop (run_program's wait, child_process.h) on both. What else it takes of the options is the
// body's:
// - Linux: the run is run_program's as it stands: its output captured up to its bound (or the
//   caller's standard streams with `inherit_stdio`), its environment as declared, and at its
//   deadline or stop it is asked to end, then ended by force with its group after kEndGrace.
// - Windows, where this program holds the machine's rights already (machine_rights.h): the run
//   is run_program's as on Linux, with no prompt (the system would give the program the same
//   token without asking).
// - Windows otherwise: the elevated program runs on a console of its own, which shares nothing
//   with this program's: none of its output is captured (`out` and `err` stay empty whatever
//   `max_output_bytes` and `inherit_stdio` say), its environment is what the system gives an
//   elevated start, never the declared one (the verb takes none), and its end tells its exit
//   code alone. At its deadline or stop it is ended by force, there being no console to ask it
//   through; one this account may not end is left to its own end, unreaped, and reported with
//   `timed_out` or `stopped` and no exit code.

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
  // Whether `run.out` and `run.err` hold what the program wrote (false for a Windows run through
  // the prompt, and with `inherit_stdio`): where they do not, an empty one tells nothing of what
  // it said.
  bool output_kept = true;
};

// The program that asks for the rights, as a message names it ("pkexec").
std::string_view elevation_asker();

// Runs `program` (an absolute path, one of this product's own) with `arguments` and the
// administrator's rights. An error when the asking program cannot be started, and, before
// anything is asked, when `program` is refused by the checks every program started meets
// (program.h: open_program; "running {path}: not using {path}: another account may write its
// folder …"): what runs with the machine's rights is never one another account could have put
// there. `may_start` and the options as run_program takes them.
Result<ElevatedEnd> run_elevated(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options = {},
                                 const std::function<bool()>& may_start = {});

}  // namespace korvel::platform
