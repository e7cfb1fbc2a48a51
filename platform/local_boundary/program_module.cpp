// The rule of the code loaded into this process, whatever the system: a file the program door
// checked (program.h), loaded by the body through what was checked; and the names of the modules'
// files.

#include "platform/local_boundary/program_module.h"

#include "core/result/result_try.h"
#include "platform/local_boundary/detail/module_load.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {
namespace {

// The file at `path` as the program door checks a program's, held open for its load.
Result<CheckedProgram> checked_code_file(const std::filesystem::path& path) {
  // A relative name would be taken from this program's folder, a bare one searched for by a
  // loader: code is loaded only from a path the program names whole.
  if (!path.is_absolute()) return make_error("the path is not absolute");
  auto checked = open_code_file(path);
  if (!checked) {
    const FileRefusal& refusal = checked.error();
    return make_error(refusal.reason.empty() ? refusal.code.message() : refusal.reason);
  }
  return std::move(*checked);
}

}  // namespace

std::string windows_module_file_name(std::string_view module) {
  return std::string(module) + ".dll";
}

Result<std::filesystem::path> beside_running_program(std::string_view file_name) {
  auto program = running_program_path();
  if (!program) return make_error(program.error().message());
  return program->parent_path() / file_name;
}

Result<void*> load_program_module(const std::filesystem::path& path, const char* entry) {
  KORVEL_ASSIGN_OR_RETURN(const CheckedProgram checked, checked_code_file(path));
  KORVEL_ASSIGN_OR_RETURN(void* const loaded, detail::load_checked(checked));
  return detail::symbol_of(loaded, entry);
}

void* SystemLibrary::symbol(const char* name) const {
  return detail::symbol_of(handle_, name);
}

Result<SystemLibrary> load_system_library(std::string_view file_name) {
  const std::filesystem::path name(file_name);
  if (name.has_parent_path() || name.empty()) return make_error("the name is not a file name");
  KORVEL_ASSIGN_OR_RETURN(const std::filesystem::path folder, detail::system_library_folder());
  KORVEL_ASSIGN_OR_RETURN(const CheckedProgram checked, checked_code_file(folder / name));
  KORVEL_ASSIGN_OR_RETURN(void* const loaded, detail::load_checked(checked));
  return SystemLibrary(loaded);
}

}  // namespace korvel::platform::local_boundary
