#pragma once

#include <string>

namespace korvel::files {

// The text of an operating-system error number, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// A file descriptor that is closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now and gives the errno of a failed close (0 on success): a failed close can be the
  // only sign that written bytes did not reach the disk.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace korvel::files
