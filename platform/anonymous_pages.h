#pragma once

// Anonymous memory taken from the system by whole pages: it goes back the moment it is dropped,
// and pages never written cost nothing. Linux grows it in place (the system moves it without
// copying); Windows has no such move, and its body takes new pages and copies the old ones in.

#include <cstddef>

namespace korvel::platform {

// The system's page size in bytes.
std::size_t page_size();

// `bytes` (a whole number of pages) of new pages, readable and writable; null when refused.
void* map_pages(std::size_t bytes);

// The pages at `base` (`mapped` bytes) grown to `wanted` bytes, what they held kept, perhaps at
// another place; null when refused (the old pages stay as they were).
void* grow_pages(void* base, std::size_t mapped, std::size_t wanted);

// Gives back the pages at `base` (`mapped` bytes); they may not be used again.
void unmap_pages(void* base, std::size_t mapped);

// Gives back the memory under the whole pages at `base` (`bytes`), which stay mapped: what they
// held is lost, and they must be written before they are read again.
void drop_page_contents(void* base, std::size_t bytes);

}  // namespace korvel::platform
