#include "platform/local_boundary/place_program.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/durable_copy.h"
#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/kept_mode_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "platform/local_boundary/detail/stage_names.h"

namespace korvel::platform::local_boundary {
namespace {

Error system_error(std::string context, int code) {
  return Error{std::move(context), files::os_error_text(code)};
}

}  // namespace

StagedProgram::~StagedProgram() {
  if (placed_) return;
  // Only the file this run made: a name another run took since is left to that run.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && files::identity_of(info) == identity_) {
    ::unlink(path_.c_str());
  }
}

Result<StagedProgram> StagedProgram::beside(const std::filesystem::path& target) {
  const std::string context = "staging " + target.string();
  int failed = EEXIST;
  for (int attempt = 0; attempt < detail::kStageNameTries && failed == EEXIST; ++attempt) {
    std::filesystem::path path = detail::stage_path(target, files::this_run());
    files::UniqueFd file = files::own_fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!file.valid()) {
      failed = errno;
      continue;
    }
    struct stat info {};
    if (::fstat(fd_of(file), &info) != 0) return system_error(context, errno);
    return StagedProgram(std::move(file), std::move(path), target, files::identity_of(info));
  }
  return system_error(context, failed);
}

namespace {

// The names of the folder `folder` (open on it) that `wanted` takes; none when it cannot be read.
template <typename Wanted>
std::vector<std::string> names_in(int folder, Wanted wanted) {
  std::vector<std::string> names;
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return names;
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (wanted(std::string_view(entry->d_name))) names.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  return names;
}

// Removes `name` from the folder `folder` when it is this account's regular file (a link at the
// name is not followed).
void remove_own_file(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!files::owner_passes(files::account_of_uid(info.st_uid), files::OwnerRule::this_account) ||
      !S_ISREG(info.st_mode)) {
    return;
  }
  ::unlinkat(folder, name.c_str(), 0);
}

files::UniqueFd folder_of_target(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  return files::own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

void StagedProgram::remove_ended_stages(const std::filesystem::path& target) {
  const files::UniqueFd folder = folder_of_target(target);
  if (!folder.valid()) return;
  const std::string target_name = target.filename().string();
  const auto ended = names_in(fd_of(folder), [&target_name](std::string_view name) {
    return detail::stage_of_an_ended_run(name, target_name);
  });
  for (const std::string& name : ended) remove_own_file(fd_of(folder), name);
}

void StagedProgram::remove_moved_aside(const std::filesystem::path& target) {
  const files::UniqueFd folder = folder_of_target(target);
  if (!folder.valid()) return;
  const std::string target_name = target.filename().string();
  // Only beside a program whole at its own name: one moved aside is never the only copy left.
  struct stat kept {};
  if (::fstatat(fd_of(folder), target_name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(kept.st_mode)) {
    return;
  }
  const auto aside = names_in(fd_of(folder), [&target_name](std::string_view name) {
    return detail::is_moved_aside(name, target_name);
  });
  for (const std::string& name : aside) remove_own_file(fd_of(folder), name);
}

Status<> StagedProgram::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_of(file_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return system_error("writing " + path_.string(), errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return Unit{};
}

Status<> StagedProgram::copy_from(const files::OpenFile& source, files::StopToken stop) {
  auto copied = files::copy_contents(files::NativeAccess::handle(source), file_.get(), stop);
  if (!copied) return Error{"writing " + path_.string(), copied.error().message};
  return Unit{};
}

namespace {

// The stage given `mode` on its handle, flushed and closed.
Status<> finish_with_mode(files::UniqueFd& file, const std::filesystem::path& path, mode_t mode) {
  // The mode is part of what the sync makes durable: a program placed after a power loss runs.
  // A file system that sets no mode (fusefat) keeps the one it shows, as it does every program's.
  if (::fchmod(fd_of(file), mode) != 0 && !files::detail::mode_refusal(errno)) {
    return system_error("writing " + path.string(), errno);
  }
  if (::fsync(fd_of(file)) != 0) return system_error("writing " + path.string(), errno);
  if (const files::SystemError failed = file.close()) {
    return system_error("writing " + path.string(), failed.value());
  }
  return Unit{};
}

}  // namespace

Status<> StagedProgram::finish(files::FileAccess access) {
  return finish_with_mode(file_, path_, files::detail::mode_of(access));
}

Status<> StagedProgram::finish_as(const std::filesystem::path& replaced) {
  std::error_code unseen;
  const std::filesystem::file_status current = std::filesystem::status(replaced, unseen);
  return finish_with_mode(
      file_, path_,
      unseen ? mode_t{0755}
             : static_cast<mode_t>(current.permissions() & std::filesystem::perms::mask));
}

Status<> StagedProgram::place() {
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return system_error("moving " + path_.string() + " into place", errno);
  }
  placed_ = true;
  return sync_folder_of(target_);
}

Status<> sync_folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  files::UniqueFd fd = files::own_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd_of(fd)) != 0) {
    return system_error("syncing " + folder.string() +
                            ", so the new program may not survive a "
                            "power loss",
                        errno);
  }
  return Unit{};
}

}  // namespace korvel::platform::local_boundary
