// Code loaded into this process on Windows, whose loader takes a path alone: the file the program
// door checked, held sharing neither write nor delete since its check, is loaded by the path it
// was reached by once that path still leads to it, with its own folder and the system's as the
// only places its own libraries are looked for, never the loader's search path. Windows ships no
// libcurl of its own: the build ships it beside the program.

#include <windows.h>

#include "core/files/os_error_windows.h"
#include "platform/local_boundary/detail/module_load.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program_module.h"
#include "platform/local_boundary/start_from_file_windows.h"

namespace korvel::platform::local_boundary {

namespace detail {

Result<std::filesystem::path> system_library_folder() {
  auto program = running_program_path();
  if (!program) return make_error(program.error().message());
  return program->parent_path();
}

Result<void*> load_checked(const CheckedProgram& file) {
  if (auto replaced = replaced_since_its_check(Program::own(file.path()), file)) {
    return make_error(replaced->reason());
  }
  const HMODULE loaded =
      ::LoadLibraryExW(file.path().c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded == nullptr) return make_error(files::last_system_error().message());
  return reinterpret_cast<void*>(loaded);
}

void* symbol_of(void* loaded, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(loaded), name));
}

}  // namespace detail

std::string module_file_name(std::string_view module) {
  return windows_module_file_name(module);
}

std::string_view system_library_file_name(KnownSystemLibrary library) {
  switch (library) {
    case KnownSystemLibrary::curl:
      return "libcurl-4.dll";
    case KnownSystemLibrary::sqlite:
      // Linked into the programs: no file of SQLite is loaded here.
      return {};
  }
  return {};
}

}  // namespace korvel::platform::local_boundary
