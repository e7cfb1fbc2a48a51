#include "core/files/program_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/files/os_error.h"
#include "core/result/result_try.h"

namespace korvel::files {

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
  struct stat program;
  if (::stat("/proc/self/exe", &program) != 0) {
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

}  // namespace

Result<std::filesystem::path> beside_running_program(std::string_view file_name) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(ec.message());
  return program.parent_path() / file_name;
}

Result<void*> load_program_module(const std::filesystem::path& path, const char* entry) {
  // A bare name would make the loader search the library path.
  if (!path.is_absolute()) return make_error("the path is not absolute");
  // Never through a symbolic link: the link's target could be anyone's.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return make_error(std::strerror(errno));
  if (auto checked = check_provenance(fd.get(), path); !checked) {
    return make_error(checked.error().full_text());
  }
  // Loaded through the descriptor that was checked, not by its name again.
  const std::string loaded_as = "/proc/self/fd/" + std::to_string(fd.get());
  // Never unloaded: objects the module made, and the code they point into, outlive any owner.
  void* handle = ::dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return make_error(loader_cause(loaded_as));
  // The loader now knows the object by this name, so the number stays taken: a later load through
  // the same number would be given this object again.
  (void)fd.release();
  return ::dlsym(handle, entry);
}

}  // namespace korvel::files
