// Code loaded into this process on Windows, from a path the program names alone: the file is
// checked as a program file is (program.h: its owner and who may write it and its folders), held
// sharing neither write nor delete while it loads, and loaded with its own folder and the
// system's as the only places its own libraries are looked for, never the loader's search path.
// Windows ships no libcurl of its own: the build ships it beside the program.

#include "platform/local_boundary/program_module.h"

#include <windows.h>

#include "core/files/os_error_windows.h"
#include "core/files/path_text.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {
namespace {

// The checked file, loaded while its check holds it.
Result<HMODULE> load_checked(const std::filesystem::path& path) {
  if (!path.is_absolute()) return make_error("the path is not absolute");
  auto checked = open_program_file(path);
  if (!checked) {
    const FileRefusal& refusal = checked.error();
    return make_error(refusal.reason.empty() ? refusal.code.message() : refusal.reason);
  }
  const HMODULE loaded =
      ::LoadLibraryExW(checked->path().c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loaded == nullptr) return make_error(files::last_system_error().message());
  return loaded;
}

}  // namespace

std::string module_file_name(std::string_view module) {
  return windows_module_file_name(module);
}

std::string_view system_library_file_name(KnownSystemLibrary library) {
  switch (library) {
    case KnownSystemLibrary::curl:
      return "libcurl-4.dll";
  }
  return {};
}

Result<std::filesystem::path> beside_running_program(std::string_view file_name) {
  auto program = running_program_path();
  if (!program) return make_error(program.error().message());
  return program->parent_path() / files::path_of_utf8(file_name);
}

Result<void*> load_program_module(const std::filesystem::path& path, const char* entry) {
  auto loaded = load_checked(path);
  if (!loaded) return std::move(loaded.error());
  return reinterpret_cast<void*>(::GetProcAddress(*loaded, entry));
}

void* SystemLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

Result<SystemLibrary> load_system_library(std::string_view file_name) {
  const std::filesystem::path name(std::string{file_name});
  if (name.has_parent_path() || name.empty()) return make_error("the name is not a file name");
  auto path = beside_running_program(file_name);
  if (!path) return std::move(path.error());
  auto loaded = load_checked(*path);
  if (!loaded) return std::move(loaded.error());
  return SystemLibrary(*loaded);
}

}  // namespace korvel::platform::local_boundary
