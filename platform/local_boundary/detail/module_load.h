#pragma once

// What the rules of the loads of code into this process (program_module.cpp) take of the system:
// where its own libraries are, the load of a file the program door checked, and a symbol of what
// was loaded.

#include <filesystem>

#include "core/result/result.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary::detail {

// The folder the system's libraries the programs load are taken from: on Linux the folder the
// system's C library was loaded from, as the loader names it; on Windows, which ships none of
// them, the running program's own folder (the build ships them beside it). The cause alone.
Result<std::filesystem::path> system_library_folder();

// Loads the checked file for the life of the process and gives the loader's handle of it, or the
// cause alone (the loader's text). What is loaded is what was checked: on Linux the file behind
// the check's descriptor, opened again through it, never by its name; on Windows, whose loader
// takes a path alone, the file by the path it was reached by, held sharing neither write nor
// delete since its check and still what that path leads to just before the load, its own
// libraries looked for in its folder and the system's alone.
Result<void*> load_checked(const CheckedProgram& file);

// The address of the symbol of that name in what load_checked loaded, null when it has none.
void* symbol_of(void* loaded, const char* name);

}  // namespace korvel::platform::local_boundary::detail
