#include "platform/local_boundary/program_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/result/result_try.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program.h"
#include "platform/local_boundary/program_linux.h"

namespace korvel::platform::local_boundary {

using files::UniqueFd;

namespace {

// dlerror's text without the file name it starts with, which the caller's message already gives.
std::string loader_cause(const std::string& loaded_as) {
  const char* text = ::dlerror();
  std::string cause = text != nullptr ? text : "unknown error";
  const std::string prefix = loaded_as + ": ";
  if (cause.starts_with(prefix)) cause.erase(0, prefix.size());
  return cause;
}

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// The account the module must belong to (besides root): the one the program file belongs to.
Result<uid_t> program_owner() {
  auto path = running_program_path();
  struct stat program;
  if (!path || ::stat(path->c_str(), &program) != 0) {
    if (!path) errno = path.error().value();
    return make_error(std::string("the program file cannot be looked at: ") + std::strerror(errno));
  }
  return program.st_uid;
}

// Only a module that this program's owner (or root) put there, in a folder nobody else can write
// to, is taken. The checks are made on the open file, which is the one then loaded, so nothing
// can be swapped in between.
Status<> check_provenance(int fd, const std::filesystem::path& path) {
  KORVEL_ASSIGN_OR_RETURN(auto owner, program_owner());
  const auto trusted = [&](uid_t uid) { return uid == owner || uid == 0; };
  struct stat module;
  if (::fstat(fd, &module) != 0) return make_error(std::strerror(errno));
  if (!S_ISREG(module.st_mode)) return make_error("it is not a regular file");
  if (!trusted(module.st_uid)) {
    return make_error("it belongs to another account (uid " + std::to_string(module.st_uid) + ")");
  }
  if ((module.st_mode & kWritableByOthers) != 0) {
    return make_error("other accounts may write to it (mode " +
                      std::to_string(module.st_mode & 0777) + " in decimal)");
  }
  struct stat folder;
  if (::stat(path.parent_path().c_str(), &folder) != 0) return make_error(std::strerror(errno));
  if (!trusted(folder.st_uid) || (folder.st_mode & kWritableByOthers) != 0) {
    return make_error("its folder " + path.parent_path().string() +
                      " belongs to another account or other accounts may write to it");
  }
  return Unit{};
}

// The folder the system's C library was loaded from, as the loader names it.
std::optional<std::filesystem::path> system_library_folder() {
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
  return found;
}

}  // namespace

void* SystemLibrary::symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

Result<SystemLibrary> load_system_library(std::string_view file_name) {
  const std::filesystem::path name(file_name);
  if (name.has_parent_path() || name.empty()) return make_error("the name is not a file name");
  const auto folder = system_library_folder();
  if (!folder) return make_error("the folder of the system's libraries is unknown");
  auto checked = open_program_file(*folder / name);
  if (!checked) {
    const auto& refusal = checked.error();
    return make_error(refusal.reason.empty() ? refusal.code.message() : refusal.reason);
  }
  // The checked file itself, opened for reading from its descriptor, not by its name again.
  const std::string checked_as =
      "/proc/self/fd/" + std::to_string(CheckedProgramBody::descriptor(*checked));
  UniqueFd fd = files::own_fd(::open(checked_as.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd_of(fd) < 0) return make_error(std::strerror(errno));
  const std::string loaded_as = "/proc/self/fd/" + std::to_string(fd_of(fd));
  void* handle = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return make_error(loader_cause(loaded_as));
  // Never unloaded, and the loader knows it by this name: the number stays taken with it.
  (void)fd.release();
  return SystemLibrary(handle);
}

std::string module_file_name(std::string_view module) {
  return "lib" + std::string(module) + ".so";
}

std::string_view system_library_file_name(KnownSystemLibrary library) {
  switch (library) {
    case KnownSystemLibrary::curl:
      return "libcurl-gnutls.so.4";
  }
  return {};
}

Result<std::filesystem::path> beside_running_program(std::string_view file_name) {
  auto program = running_program_path();
  if (!program) return make_error(program.error().message());
  return program->parent_path() / file_name;
}

Result<void*> load_program_module(const std::filesystem::path& path, const char* entry) {
  // A bare name would make the loader search the library path.
  if (!path.is_absolute()) return make_error("the path is not absolute");
  // Never through a symbolic link: the link's target could be anyone's.
  UniqueFd fd = files::own_fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd_of(fd) < 0) return make_error(std::strerror(errno));
  if (auto checked = check_provenance(fd_of(fd), path); !checked) {
    return make_error(checked.error().full_text());
  }
  // Loaded through the descriptor that was checked, not by its name again.
  const std::string loaded_as = "/proc/self/fd/" + std::to_string(fd_of(fd));
  // Never unloaded: objects the module made, and the code they point into, outlive any owner.
  void* handle = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return make_error(loader_cause(loaded_as));
  // The loader now knows the object by this name, so the number stays taken: a later load through
  // the same number would be given this object again.
  (void)fd.release();
  return ::dlsym(handle, entry);
}

}  // namespace korvel::platform::local_boundary
