#include "platform/local_boundary/hand_over.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/files/os_error.h"
#include "platform/local_boundary/socket_owner.h"

namespace korvel::platform::local_boundary {

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Status<> check_own_closed_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return Error{"the runtime folder " + folder.string() + " cannot be read",
                 files::os_error_text(errno)};
  }
  if (S_ISLNK(info.st_mode)) {
    return Error{"the runtime folder " + folder.string() + " is a link, not a folder"};
  }
  if (!S_ISDIR(info.st_mode)) {
    return Error{"the runtime folder " + folder.string() + " is no folder"};
  }
  if (info.st_uid != ::getuid()) {
    return Error{"the runtime folder " + folder.string() + " belongs to another account, " +
                 account_text(info.st_uid)};
  }
  if ((info.st_mode & 077) != 0) {
    return Error{"another account may enter the runtime folder " + folder.string() + " (mode " +
                 mode_text(info.st_mode) + "; it must be 0700)"};
  }
  return Unit{};
}

}  // namespace

Result<uid_t> unix_peer_uid(int connected_socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connected_socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return Error{"the account at the other end of the socket cannot be read",
                 files::os_error_text(errno)};
  }
  if (size != sizeof peer) {
    return Error{"the account at the other end of the socket cannot be read"};
  }
  return peer.uid;
}

files::UniqueFd accept_own_start(int listener) {
  files::UniqueFd start(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!start.valid()) return start;
  auto uid = unix_peer_uid(start.get());
  if (!uid || *uid != ::getuid()) return files::UniqueFd{};
  return start;
}

Status<> check_hand_over_to(int connected_socket, const std::filesystem::path& runtime_folder) {
  auto uid = unix_peer_uid(connected_socket);
  if (!uid) return std::move(uid).error();
  if (*uid != ::getuid()) {
    return Error{"the program listening there runs as another account, " + account_text(*uid)};
  }
  return check_own_closed_folder(runtime_folder);
}

}  // namespace korvel::platform::local_boundary
