/*
 * Turns an owned descriptor into an OpenFile and does its input and output with Linux calls. adopt
 * takes the file's status once and keeps it with the descriptor and path; current_status asks the
 * system again. Reads name their own offset, while writes go where the descriptor's position
 * stands, so read_at does not move where the next write lands.
 */
#include "core/files/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

namespace {

Error system_error(int error_number) {
  return make_error(os_error_text(error_number));
}

}  // namespace

Result<OpenFile> OpenFile::adopt(UniqueFd fd, std::filesystem::path path) {
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return system_error(errno);
  // The status is taken before the descriptor is moved into the OpenFile, since fd must not be
  // read after the move.
  const FileStatus status = detail::status_of_descriptor(fd_of(fd), info);
  return OpenFile(std::move(fd), status, std::move(path));
}

// Gives what one pread returned, which may be less than the span holds; zero for a span that is
// not empty means the offset is at or past the end.
Result<std::size_t> OpenFile::read_at(std::uint64_t offset, std::span<char> into) const {
  for (;;) {
    const ssize_t n = ::pread(fd_of(fd_), into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return system_error(errno);
  }
}

Status<> OpenFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_of(fd_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // A write may take just part of the bytes: if 4096 of 10000 go out, the next turn starts at
    // the remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

Status<> OpenFile::truncate(std::uint64_t size) {
  if (::ftruncate(fd_of(fd_), static_cast<off_t>(size)) != 0) return system_error(errno);
  return Unit{};
}

Status<> OpenFile::reserve(std::uint64_t bytes) {
  for (;;) {
    // The range counts from the file's start, not from the write position, and KEEP_SIZE leaves
    // the reported size as it was.
    if (::fallocate(fd_of(fd_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) {
      return Unit{};
    }
    if (errno == EINTR) continue;
    // No room to reserve where the file system has no such call; nor past the account's limit of
    // a file's size (EFBIG), which the write itself then meets only if it needs that much.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EFBIG) return Unit{};
    return system_error(errno);
  }
}

Status<> OpenFile::sync() {
  if (::fsync(fd_of(fd_)) != 0) return system_error(errno);
  return Unit{};
}

Result<FileStatus> OpenFile::current_status() const {
  struct stat info;
  if (::fstat(fd_of(fd_), &info) != 0) return system_error(errno);
  return detail::status_of_descriptor(fd_of(fd_), info);
}

}  // namespace korvel::files
