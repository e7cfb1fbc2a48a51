#include "platform/anonymous_pages.h"

#include <windows.h>

#include <cstring>

namespace korvel::platform {

std::size_t page_size() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return static_cast<std::size_t>(info.dwPageSize);
}

void* map_pages(std::size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Windows moves no pages without copying them: new pages are taken and the old ones copied into
// them and given back. Pages never written still cost nothing until they are.
void* grow_pages(void* base, std::size_t mapped, std::size_t wanted) {
  void* placed = map_pages(wanted);
  if (placed == nullptr) return nullptr;
  std::memcpy(placed, base, mapped < wanted ? mapped : wanted);
  unmap_pages(base, mapped);
  return placed;
}

void unmap_pages(void* base, std::size_t /*mapped*/) {
  ::VirtualFree(base, 0, MEM_RELEASE);
}

void drop_page_contents(void* base, std::size_t bytes) {
  // The pages stay committed in place; the system may drop what they hold instead of paging it
  // out, so what a read finds before a write is not what was there.
  (void)::VirtualAlloc(base, bytes, MEM_RESET, PAGE_READWRITE);
}

}  // namespace korvel::platform
