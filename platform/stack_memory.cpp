/*
 * Moves a stack's ownership by emptying the source, whose own free() then releases nothing.
 */
#include "platform/stack_memory.h"

#include <utility>

namespace korvel::platform {

StackMemory::StackMemory(StackMemory&& other) noexcept
    : bottom_(std::exchange(other.bottom_, nullptr)), size_(std::exchange(other.size_, 0)) {}

StackMemory& StackMemory::operator=(StackMemory&& other) noexcept {
  if (this != &other) {
    // The old stack goes first, or overwriting bottom_ would leak it.
    free();
    bottom_ = std::exchange(other.bottom_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

StackMemory::~StackMemory() {
  free();
}

}  // namespace korvel::platform
