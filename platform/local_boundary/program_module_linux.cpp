// Code loaded into this process on Linux: the file the program door checked, opened again through
// its descriptor and handed to the loader by that descriptor's name in /proc/self/fd, never by
// its path; and the file names of this system's modules and libraries.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/files/handle_linux.h"
#include "platform/local_boundary/detail/module_load.h"
#include "platform/local_boundary/program_linux.h"
#include "platform/local_boundary/program_module.h"

namespace korvel::platform::local_boundary {
namespace {

// dlerror's text without the file name it starts with, which the caller's message already gives.
std::string loader_cause(const std::string& loaded_as) {
  const char* text = ::dlerror();
  std::string cause = text != nullptr ? text : "unknown error";
  const std::string prefix = loaded_as + ": ";
  if (cause.starts_with(prefix)) cause.erase(0, prefix.size());
  return cause;
}

}  // namespace

namespace detail {

Result<std::filesystem::path> system_library_folder() {
  std::optional<std::filesystem::path> found;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* into) {
        const std::filesystem::path name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.is_absolute() && name.filename() == "libc.so.6") {
          *static_cast<std::optional<std::filesystem::path>*>(into) = name.parent_path();
          return 1;
        }
        return 0;
      },
      &found);
  if (!found) return make_error("the folder of the system's libraries is unknown");
  return std::move(*found);
}

Result<void*> load_checked(const CheckedProgram& file) {
  // The checked file itself, opened for reading from its descriptor, not by its name again.
  const std::string checked_as =
      "/proc/self/fd/" + std::to_string(CheckedProgramBody::descriptor(file));
  files::UniqueFd fd = files::own_fd(::open(checked_as.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd_of(fd) < 0) return make_error(std::strerror(errno));
  const std::string loaded_as = "/proc/self/fd/" + std::to_string(fd_of(fd));
  // Never unloaded: objects the module made, and the code they point into, outlive any owner.
  void* handle = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return make_error(loader_cause(loaded_as));
  // The loader now knows the object by this name, so the number stays taken: a later load through
  // the same number would be given this object again.
  (void)fd.release();
  return handle;
}

void* symbol_of(void* loaded, const char* name) {
  return ::dlsym(loaded, name);
}

}  // namespace detail

std::string module_file_name(std::string_view module) {
  return "lib" + std::string(module) + ".so";
}

std::string_view system_library_file_name(KnownSystemLibrary library) {
  switch (library) {
    case KnownSystemLibrary::curl:
      return "libcurl-gnutls.so.4";
    case KnownSystemLibrary::sqlite:
      return "libsqlite3.so.0";
  }
  return {};
}

}  // namespace korvel::platform::local_boundary
