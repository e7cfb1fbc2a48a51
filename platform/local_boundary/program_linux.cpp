#include "platform/local_boundary/program.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/files/account.h"
#include "core/files/account_linux.h"
#include "core/files/file_status_linux.h"
#include "core/files/folder_writers.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "platform/local_boundary/own_program.h"
#include "platform/local_boundary/program_lookup.h"

namespace korvel::platform::local_boundary {
namespace {

// As the kernel's own bound on the links of one name.
constexpr int kMostLinks = 40;

// What a walk takes beyond the files of this account and root: for code loaded into this process,
// the account that holds this program's own file, and as the owners of the folders on the way to
// this program's own folder whoever holds them (see open_code_file).
struct Trusted {
  std::optional<uid_t> program_owner;
  std::optional<std::string> program_folder;
};

// Whether `folder` is this program's own folder or one on the way to it.
bool holds_this_program(const std::string& folder, const Trusted& trusted) {
  if (!trusted.program_folder) return false;
  const std::string& mine = *trusted.program_folder;
  if (folder == "/" || folder == mine) return true;
  return mine.size() > folder.size() && mine.compare(0, folder.size(), folder) == 0 &&
         mine[folder.size()] == '/';
}

bool trusted_owner(uid_t owner, const Trusted& trusted) {
  return files::owner_passes(files::account_of_uid(owner),
                             files::OwnerRule::this_account_or_root) ||
         (trusted.program_owner && owner == *trusted.program_owner);
}

// Its mode, and what besides it lets another account write it: "mode 0770; its access list lets
// uid 65534 write it".
std::string access_text(const struct stat& info, const files::FileStatus& status) {
  std::string text = fmt::format("mode {:04o}", info.st_mode & 07777);
  if (auto cause = files::others_write_cause(status)) text += "; " + *cause;
  return text;
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// The parts of a name, in order, "." and empty parts left out.
std::vector<std::string> parts_of(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A folder on the way, open, with the status it was checked against: who else may write it asked
// of everything the system grants (file_status_linux.h), on its descriptor.
struct OpenFolder {
  files::UniqueFd fd;
  std::string path;
  struct stat info;
  files::FileStatus status;
};

// Others may write the folder: the one rule of the programs' own folders (folder_writers.h).
bool others_may_write(const OpenFolder& folder) {
  return files::others_may_write_folder(folder.status);
}

FileRefusal refused(std::string reason) {
  return FileRefusal{{}, std::move(reason)};
}

FileRefusal system_error(int code) {
  return FileRefusal{files::system_error_of_number(code), {}};
}

// A folder on the way: this account's or root's; if others may write it, it has the sticky bit.
std::optional<FileRefusal> folder_refusal(const OpenFolder& folder, const Trusted& trusted) {
  if (!trusted_owner(folder.info.st_uid, trusted) && !holds_this_program(folder.path, trusted)) {
    return refused(fmt::format("its folder {} {} (uid {})", folder.path, kOwnedByAnotherAccount,
                               folder.info.st_uid));
  }
  if (others_may_write(folder) && (folder.info.st_mode & S_ISVTX) == 0) {
    return refused(fmt::format("{} its folder {} ({})", kWritableByAnotherAccount, folder.path,
                               access_text(folder.info, folder.status)));
  }
  return std::nullopt;
}

// The folder that holds the file or a link on the way: nobody else may write it at all, sticky
// bit or not, since a name in it is what gets run.
std::optional<FileRefusal> holding_folder_refusal(const OpenFolder& folder) {
  if (others_may_write(folder)) {
    return refused(fmt::format("{} its folder {} ({})", kWritableByAnotherAccount, folder.path,
                               access_text(folder.info, folder.status)));
  }
  return std::nullopt;
}

Result<OpenFolder, FileRefusal> open_root(const Trusted& trusted) {
  files::UniqueFd fd = files::own_fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return system_error(errno);
  OpenFolder root{std::move(fd), "/", {}, {}};
  if (::fstat(fd_of(root.fd), &root.info) != 0) return system_error(errno);
  root.status = files::detail::status_of_descriptor(fd_of(root.fd), root.info);
  if (auto refusal = folder_refusal(root, trusted)) return std::move(*refusal);
  return root;
}

// Where the link open at `fd` leads; bounded as the system bounds a name.
Result<std::string, FileRefusal> link_target(int fd) {
  std::string target(PATH_MAX, '\0');
  const ssize_t got = ::readlinkat(fd, "", target.data(), target.size());
  if (got < 0) return system_error(errno);
  if (got == 0 || static_cast<std::size_t>(got) == target.size()) {
    return system_error(got == 0 ? ENOENT : ENAMETOOLONG);
  }
  target.resize(static_cast<std::size_t>(got));
  return target;
}

}  // namespace

namespace {

enum class Looked { file, folder };

// The walk of `path` from "/", each part checked as the header says; for a folder, the folder
// is held to the rules of one that holds a program.
Result<CheckedProgram, FileRefusal> walk(const std::filesystem::path& path, Looked looked,
                                         const Trusted& trusted = {}) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return system_error(ec.value());
  std::deque<std::string> rest;
  for (std::string& part : parts_of(absolute.string())) rest.push_back(std::move(part));

  std::vector<OpenFolder> way;
  {
    auto root = open_root(trusted);
    if (!root) return std::move(root.error());
    way.push_back(std::move(*root));
  }
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      // Each folder of the way is where the name really led, so its parent is the one before.
      if (way.size() > 1) way.pop_back();
      continue;
    }
    const OpenFolder& folder = way.back();
    files::UniqueFd fd =
        files::own_fd(::openat(fd_of(folder.fd), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return system_error(errno);
    struct stat info {};
    if (::fstat(fd_of(fd), &info) != 0) return system_error(errno);
    const std::string here = joined(folder.path, name);

    if (S_ISLNK(info.st_mode)) {
      if (++links > kMostLinks) return system_error(ELOOP);
      if (auto refusal = holding_folder_refusal(folder)) return std::move(*refusal);
      if (!trusted_owner(info.st_uid, trusted)) {
        return refused(
            fmt::format("its link {} {} (uid {})", here, kOwnedByAnotherAccount, info.st_uid));
      }
      auto target = link_target(fd_of(fd));
      if (!target) return std::move(target.error());
      const std::vector<std::string> parts = parts_of(*target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target->front() == '/') way.resize(1);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (rest.empty() && looked == Looked::file) return refused("it is not a regular file");
      const files::FileStatus status = files::detail::status_of_descriptor(fd_of(fd), info);
      way.push_back(OpenFolder{std::move(fd), here, info, status});
      if (auto refusal = folder_refusal(way.back(), trusted)) return std::move(*refusal);
      if (!rest.empty()) continue;
      if (auto refusal = holding_folder_refusal(way.back())) return std::move(*refusal);
      return CheckedProgram(std::move(way.back().fd), here, files::identity_of(info));
    }
    if (looked == Looked::folder) return system_error(ENOTDIR);
    if (!rest.empty()) return system_error(ENOTDIR);
    if (!S_ISREG(info.st_mode)) return refused("it is not a regular file");
    if (!trusted_owner(info.st_uid, trusted)) {
      return refused(fmt::format("it {} (uid {})", kOwnedByAnotherAccount, info.st_uid));
    }
    // The file itself: nobody else may write it, whatever group may.
    const files::FileStatus status = files::detail::status_of_descriptor(fd_of(fd), info);
    if (status.others_may_write) {
      return refused(
          fmt::format("{} it ({})", kWritableByAnotherAccount, access_text(info, status)));
    }
    if (auto refusal = holding_folder_refusal(folder)) return std::move(*refusal);
    return CheckedProgram(std::move(fd), here, files::identity_of(info));
  }
  if (looked == Looked::folder) {
    if (auto refusal = holding_folder_refusal(way.back())) return std::move(*refusal);
    return CheckedProgram(std::move(way.back().fd), way.back().path,
                          files::identity_of(way.back().info));
  }
  return refused("it is not a regular file");
}

}  // namespace

Result<CheckedProgram, FileRefusal> open_program_file(const std::filesystem::path& path) {
  return walk(path, Looked::file);
}

Result<CheckedProgram, FileRefusal> open_code_file(const std::filesystem::path& path) {
  Trusted trusted;
  // The file this program runs from and the folders on the way to it, which its own code already
  // depends on.
  if (auto running = running_program_path(); running && running->is_absolute()) {
    struct stat program {};
    if (::stat(running->c_str(), &program) == 0) trusted.program_owner = program.st_uid;
    trusted.program_folder = running->parent_path().native();
  }
  return walk(path, Looked::file, trusted);
}

std::optional<std::string> program_folder_refusal(const std::filesystem::path& folder) {
  auto checked = walk(folder, Looked::folder);
  if (checked) return std::nullopt;
  if (!checked.error().reason.empty()) return std::move(checked.error().reason);
  return "it cannot be looked at: " + files::os_error_text(checked.error().code);
}

}  // namespace korvel::platform::local_boundary
