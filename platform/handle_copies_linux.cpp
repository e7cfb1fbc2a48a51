/*
 * Copies descriptors with fcntl and asks poll about an output's reader; a copy has its own number
 * and lifetime but shares the open file description, status flags included, with the original.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "platform/handle_copies.h"

namespace korvel::platform {

namespace {

int descriptor_of(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return STDIN_FILENO;
    case StandardStream::output:
      return STDOUT_FILENO;
    case StandardStream::error:
      return STDERR_FILENO;
  }
  return -1;
}

files::UniqueFd copy_or_none(files::NativeHandle handle) {
  if (!handle.valid()) return files::UniqueFd();
  // Close-on-exec is set in the same call as the copy, leaving no moment when a program started by
  // another thread could inherit it.
  return files::own_fd(::fcntl(files::fd_of(handle), F_DUPFD_CLOEXEC, 0));
}

}  // namespace

Result<files::UniqueFd, files::SystemError> copy_handle(files::NativeHandle handle) {
  files::UniqueFd own = files::own_fd(::fcntl(files::fd_of(handle), F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return files::last_system_error();
  return own;
}

files::UniqueFd copy_stop(files::StopToken stop) {
  return copy_or_none(stop.handle());
}

files::UniqueFd copy_standard_stream(StandardStream stream) {
  return copy_or_none(files::handle_of_fd(descriptor_of(stream)));
}

bool output_reader_gone(files::NativeHandle output) {
  // No events are asked for, since poll reports POLLERR and POLLHUP regardless; a pipe's write end
  // shows POLLERR once its last reader closes.
  pollfd state{files::fd_of(output), 0, 0};
  return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace korvel::platform
