#pragma once

// The file names of the programs of this product ("korvel", "korvel_app", "korveld", the older
// "olmetd") as this system names a program's file: the name itself on Linux, the name with
// ".exe" on Windows. A path to one of them is made with `program_file_name`, never by its bare
// name.

#include <string>
#include <string_view>

namespace korvel::platform {

// The file name of `program` on this system: "korveld" here.
std::string program_file_name(std::string_view program);

// Windows' rule: "korveld" is "korveld.exe"; a name that already ends in ".exe", in any case, is
// kept as it is.
std::string windows_program_file_name(std::string_view program);

// The program a file of it is, as its help names it: the file name itself on Linux ("korvel"),
// on Windows without its last ".exe" in any case ("korvel.exe" and "KORVEL.EXE" are "korvel").
std::string program_of_file_name(std::string_view file);
std::string windows_program_of_file_name(std::string_view file);

}  // namespace korvel::platform
