#include "platform/stack_memory.h"

#include <windows.h>

namespace korvel::platform {
namespace {

constexpr std::size_t kGuardBytes = 1 << 12;

}  // namespace

// The address space is reserved whole and committed at once but for the guard: Windows gives
// a page its memory when it is first touched, and charges committed pages to the commit limit,
// which is the bound a stack must meet. The room beside it is reserved only to know it is there.
std::optional<StackMemory> StackMemory::reserve(std::size_t size, std::size_t room_left) {
  void* region =
      ::VirtualAlloc(nullptr, size + kGuardBytes + room_left, MEM_RESERVE, PAGE_NOACCESS);
  if (region == nullptr) return std::nullopt;
  // Reserved regions are freed whole only: the probe of the room is made and freed, then the
  // stack reserved again where it was, which no other thread is given meanwhile but by chance;
  // a region taken in between is a stack not had.
  ::VirtualFree(region, 0, MEM_RELEASE);
  region = ::VirtualAlloc(region, size + kGuardBytes, MEM_RESERVE, PAGE_NOACCESS);
  if (region == nullptr) return std::nullopt;
  char* bottom = static_cast<char*>(region) + kGuardBytes;
  if (::VirtualAlloc(bottom, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    ::VirtualFree(region, 0, MEM_RELEASE);
    return std::nullopt;
  }
  return StackMemory(bottom, size);
}

void StackMemory::free() {
  if (bottom_) ::VirtualFree(static_cast<char*>(bottom_) - kGuardBytes, 0, MEM_RELEASE);
  bottom_ = nullptr;
}

}  // namespace korvel::platform
