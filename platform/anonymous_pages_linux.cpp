/*
 * Puts the page functions on mmap, mremap, munmap and madvise, with a failed mapping turned into
 * null.
 */
#include "platform/anonymous_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace korvel::platform {

std::size_t page_size() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void* map_pages(std::size_t bytes) {
  void* placed = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return placed == MAP_FAILED ? nullptr : placed;
}

void* grow_pages(void* base, std::size_t mapped, std::size_t wanted) {
  // The kernel may pick another address when there is no room in place, so after a success only
  // the returned pointer is valid.
  void* placed = mremap(base, mapped, wanted, MREMAP_MAYMOVE);
  return placed == MAP_FAILED ? nullptr : placed;
}

void unmap_pages(void* base, std::size_t mapped) {
  munmap(base, mapped);
}

void drop_page_contents(void* base, std::size_t bytes) {
  madvise(base, bytes, MADV_DONTNEED);
}

}  // namespace korvel::platform
