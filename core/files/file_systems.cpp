// The rule of what holds a handed file, the same on every system: only a file system that stores
// files passes, and each other holder is refused in its own words. The bodies
// (file_systems_linux.cpp, file_systems_windows.cpp) only ask the system what holds a handle.

#include "core/files/file_systems.h"

#include <fmt/format.h>

#include "core/files/path_text.h"

namespace korvel::files {

namespace {

Status<> check_found(const Result<FileSystemFound>& found, std::string_view what,
                     const std::filesystem::path& path) {
  const std::string shown = path_utf8(path);
  if (!found) {
    return make_error(
        fmt::format("what holds {} {} could not be told: {}", what, shown, found.error().message));
  }
  switch (found->kind) {
    case FileSystemClass::stores_files:
      return Unit{};
    case FileSystemClass::kernel_settings:
      return make_error(fmt::format(
          "{} {} is on {}, a file system of the kernel's own whose files are its settings and "
          "views, not on one that stores files",
          what, shown, found->name));
    case FileSystemClass::pipe:
      return make_error(fmt::format(
          "{} {} is a pipe, not a file of a file system that stores files", what, shown));
    case FileSystemClass::device:
      break;
  }
  return make_error(
      fmt::format("{} {} is a device, not a file of a file system that stores files", what, shown));
}

}  // namespace

Status<> check_stores_files(const OpenFile& file, std::string_view what) {
  return check_found(file_system_of(file), what, file.path());
}

Status<> check_stores_files(const Folder& folder, std::string_view what) {
  return check_found(file_system_of(folder), what, folder.path());
}

}  // namespace korvel::files
