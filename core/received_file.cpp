#include "core/received_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/secure_random.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kOwnerOnly = 0600;

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

std::string random_hex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<std::uint8_t, 16> bytes{};
  crypto::random_bytes(bytes);
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

fs::path fresh_partial(const fs::path& final_path) {
  return final_path.parent_path() /
         (final_path.filename().string() + "." + random_hex() + ".partial");
}

// The file at `path`, opened for appending only when it is a regular file of this user; its size.
Result<std::pair<files::UniqueFd, std::uint64_t>> open_own(const fs::path& path) {
  files::UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Error{system_text(errno)};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error{system_text(errno)};
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return Error{"not a file of this user"};
  if (::fchmod(fd.get(), kOwnerOnly) != 0) return Error{system_text(errno)};
  return std::pair{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

ReceivedFile::ReceivedFile(fs::path final_path, fs::path partial, files::UniqueFd fd,
                           std::uint64_t size)
    : final_(std::move(final_path)),
      partial_(std::move(partial)),
      fd_(std::move(fd)),
      size_(size) {}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : final_(std::move(other.final_)),
      partial_(std::exchange(other.partial_, {})),
      fd_(std::move(other.fd_)),
      size_(other.size_) {}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    remove();
    final_ = std::move(other.final_);
    partial_ = std::exchange(other.partial_, {});
    fd_ = std::move(other.fd_);
    size_ = other.size_;
  }
  return *this;
}

ReceivedFile::~ReceivedFile() {
  remove();
}

void ReceivedFile::remove() {
  fd_.close();
  if (!partial_.empty()) ::unlink(partial_.c_str());
  partial_.clear();
}

Result<ReceivedFile> ReceivedFile::create(const fs::path& final_path) {
  fs::path partial = fresh_partial(final_path);
  files::UniqueFd fd(
      ::open(partial.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly));
  if (!fd.valid()) {
    return Error{"create " + partial.string() + " failed: " + system_text(errno)};
  }
  // The mode asked for, whatever the umask took from it.
  if (::fchmod(fd.get(), kOwnerOnly) != 0) {
    const int error = errno;
    ::unlink(partial.c_str());
    return Error{"create " + partial.string() + " failed: " + system_text(error)};
  }
  return ReceivedFile(final_path, std::move(partial), std::move(fd), 0);
}

Result<ReceivedFile> ReceivedFile::resume(const fs::path& final_path, const fs::path& unfinished) {
  fs::path partial = fresh_partial(final_path);
  if (::renameat2(AT_FDCWD, unfinished.c_str(), AT_FDCWD, partial.c_str(), RENAME_NOREPLACE) == 0) {
    if (auto opened = open_own(partial)) {
      return ReceivedFile(final_path, std::move(partial), std::move(opened->first), opened->second);
    }
    ::unlink(partial.c_str());
  }
  return create(final_path);
}

Status<> ReceivedFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{system_text(errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  return Unit{};
}

Status<> ReceivedFile::restart() {
  if (::ftruncate(fd_.get(), 0) != 0) return Error{system_text(errno)};
  size_ = 0;
  return Unit{};
}

Result<ReceivedFile::Commit> ReceivedFile::commit(std::uint64_t size, std::string_view sha256) {
  if (::fsync(fd_.get()) != 0) {
    const int error = errno;
    remove();
    return Error{"sync " + final_.filename().string() + " failed: " + system_text(error)};
  }
  // What the file holds, not what was written to it: nothing else writes this name, and the
  // check says so of the bytes themselves.
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) {
    const int error = errno;
    remove();
    return Error{"read " + final_.filename().string() + " failed: " + system_text(error)};
  }
  if (static_cast<std::uint64_t>(info.st_size) != size) {
    remove();
    return Commit{Commit::Kind::wrong_size, static_cast<std::uint64_t>(info.st_size)};
  }
  crypto::Sha256Stream digest;
  std::array<char, 1 << 16> buffer{};
  std::uint64_t read = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(read));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      remove();
      return Error{"read " + final_.filename().string() + " failed: " + system_text(error)};
    }
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    if (read > size) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  if (read != size) {
    remove();
    return Commit{Commit::Kind::wrong_size, read};
  }
  if (digest.finish_hex() != sha256) {
    remove();
    return Commit{Commit::Kind::wrong_digest, read};
  }
  if (::rename(partial_.c_str(), final_.c_str()) != 0) {
    const int error = errno;
    remove();
    return Error{"rename to final failed: " + system_text(error)};
  }
  partial_.clear();
  fd_.close();
  return Commit{Commit::Kind::moved, read};
}

void ReceivedFile::keep_unfinished(const fs::path& unfinished) {
  if (partial_.empty()) return;
  fd_.close();
  if (::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, unfinished.c_str(), RENAME_NOREPLACE) ==
      0) {
    partial_.clear();
    return;
  }
  remove();
}

}  // namespace korvel
