#include "platform/stack_memory.h"

#include <sys/mman.h>

namespace korvel::platform {
namespace {

constexpr std::size_t kGuardBytes = 1 << 12;

}  // namespace

std::optional<StackMemory> StackMemory::reserve(std::size_t size, std::size_t room_left) {
  void* region = ::mmap(nullptr, size + kGuardBytes + room_left, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return std::nullopt;
  // The room above the stack was asked for only to know it is there: it goes back at once.
  ::munmap(static_cast<char*>(region) + size + kGuardBytes, room_left);
  if (::mprotect(region, kGuardBytes, PROT_NONE) != 0) {
    ::munmap(region, size + kGuardBytes);
    return std::nullopt;
  }
  return StackMemory(static_cast<char*>(region) + kGuardBytes, size);
}

void StackMemory::free() {
  if (bottom_) ::munmap(static_cast<char*>(bottom_) - kGuardBytes, size_ + kGuardBytes);
  bottom_ = nullptr;
}

}  // namespace korvel::platform
