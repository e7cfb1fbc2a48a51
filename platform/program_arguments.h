#pragma once

// Where a program of this project starts, and the words it was started with, as UTF-8 text the
// parsers read.
//
// The system's entry point is this door's body (program_arguments_<system>.cpp, in the library
// korvel_program_entry that only the programs link, so that a test's own main stays its own). It
// calls program_main once with the program's arguments, its own name first, and ends the process
// with the status program_main returns:
// - on Linux, `main`'s `argv` as it is: each argument's bytes as the system handed them over (one
//   that is not UTF-8 stays as given, for the parser to refuse in words);
// - on Windows, `wmain`'s wide arguments (the command line as the C runtime splits it), each
//   converted from its UTF-16 units to UTF-8, never through a narrow code page that would lose a
//   letter; an argument holding a surrogate that pairs with none is refused in words ("error:
//   argument N holds a UTF-16 surrogate …"), status 2, before program_main is called.
//
// Before it, the Windows body hands over a standard input that every wait for input can look at.
// A pipe whose waiting bytes PeekNamedPipe cannot tell (one a Linux parent made, under Wine) is
// relayed: an anonymous pipe of the process's own (64 KiB, not inherited) becomes descriptor 0
// and STD_INPUT_HANDLE, and a thread copies the original into it, whole chunks as read, closing
// it at the original's end or at a failure (the program then reads the end). That thread cannot
// be stopped, since such a read cannot be cancelled: it ends at the end of the input or with the
// process. What it has read that the program has not is lost at the program's end, and a child
// given the program's standard input reads it through the relay while the program runs. Any
// other standard input, and any failure of the relay's set-up, is left as it was. The Linux body
// touches no stream.

#include <string>
#include <vector>

namespace korvel::platform {

// The program's own start, defined by each program (its main.cpp).
int program_main(std::vector<std::string> arguments);

}  // namespace korvel::platform
