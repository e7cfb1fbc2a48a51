#pragma once

// The words this program was started with, as UTF-8 text the parsers read.

#include <string>
#include <vector>

namespace korvel::platform {

// The program's arguments, its own name first, each as the system handed it over: on Linux the
// bytes of `argv` as they are (a name that is not UTF-8 stays as given, for the parser to refuse
// in words); a system whose arguments are wide characters gives each one converted to UTF-8 from
// its own wide form, never through a narrow code page that would lose a letter. `argc` and `argv`
// are main's.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace korvel::platform
