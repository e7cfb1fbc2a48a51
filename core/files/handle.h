#pragma once

// The system's handles as the programs hold them: opaque above the bodies that make and use them
// (handle_linux.h on Linux), so that a body for another system can stand behind every door.

#include <cstdint>
#include <system_error>

namespace korvel::files {

// The system's handle of an open thing: a descriptor on POSIX, a HANDLE on Windows (a socket is
// no such handle there: it is a NativeSocket, socket_handle.h). Only the door's bodies see what it
// holds.
class NativeHandle {
 public:
  constexpr NativeHandle() = default;
  constexpr bool valid() const { return value_ != kNone; }
  friend constexpr bool operator==(NativeHandle, NativeHandle) = default;

 private:
  friend struct HandleBody;
  static constexpr std::intptr_t kNone = -1;
  constexpr explicit NativeHandle(std::intptr_t value) : value_(value) {}

  std::intptr_t value_ = kNone;
};

// A handle this program owns: closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(NativeHandle handle) : handle_(handle) {}
  UniqueFd(UniqueFd&& other) noexcept : handle_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  NativeHandle get() const { return handle_; }
  bool valid() const { return handle_.valid(); }
  NativeHandle release();
  // Closes now and gives the system's error of a failed close (none on success): a failed close
  // can be the only sign that written bytes did not reach the disk.
  std::error_code close();

 private:
  NativeHandle handle_;
};

// What a wait watches to give up: a handle that becomes ready (readable on POSIX, signalled on
// Windows) once its owner ends. The default never stops a wait.
// Only the body of the door that owns what it watches (a scope's end, a pipe, an event) makes
// one, since what makes a handle a stop differs between systems.
class StopToken {
 public:
  constexpr StopToken() = default;
  constexpr NativeHandle handle() const { return handle_; }
  constexpr bool can_stop() const { return handle_.valid(); }

 private:
  friend struct HandleBody;
  constexpr explicit StopToken(NativeHandle handle) : handle_(handle) {}

  NativeHandle handle_;
};

// What a read, a write or a copy that a stop ended says: the same words wherever it waited.
inline constexpr const char* kStoppedText = "the program is ending";

}  // namespace korvel::files
