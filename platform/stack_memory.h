#pragma once

// Memory for a stack of the program's own (a task's): reserved whole and filled only as it is
// used, with a guard below it that stops an overflow at once.

#include <cstddef>
#include <optional>

namespace korvel::platform {

class StackMemory {
 public:
  // A stack of `size` bytes (a multiple of the page size), had only while `room_left` more
  // bytes of address space are free beside it; none otherwise.
  static std::optional<StackMemory> reserve(std::size_t size, std::size_t room_left);
  StackMemory(StackMemory&& other) noexcept;
  StackMemory& operator=(StackMemory&& other) noexcept;
  StackMemory(const StackMemory&) = delete;
  StackMemory& operator=(const StackMemory&) = delete;
  ~StackMemory();

  // The lowest byte of the stack (above its guard) and its size.
  void* bottom() const { return bottom_; }
  std::size_t size() const { return size_; }

 private:
  StackMemory(void* bottom, std::size_t size) : bottom_(bottom), size_(size) {}
  void free();

  void* bottom_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace korvel::platform
