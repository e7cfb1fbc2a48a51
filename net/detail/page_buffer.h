#pragma once

// Anonymous pages that grow in place (the system moves them without copying) and go back to the
// system the moment they are dropped, or a range at a time before that; pages never written cost
// no memory.

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

#include "platform/anonymous_pages.h"

namespace korvel::net::detail {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  PageBuffer(PageBuffer&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}
  PageBuffer& operator=(PageBuffer&& other) noexcept {
    PageBuffer dropped(std::move(*this));
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    return *this;
  }
  ~PageBuffer() {
    if (base_ != nullptr) platform::unmap_pages(base_, mapped_);
  }

  char* data() const { return base_; }
  std::size_t capacity() const { return mapped_; }

  // Room for at least `bytes`, what was there kept; throws std::bad_alloc when refused.
  void grow(std::size_t bytes) {
    if (bytes <= mapped_) return;
    const std::size_t page = platform::page_size();
    const std::size_t wanted = (bytes + page - 1) / page * page;
    void* placed = base_ == nullptr ? platform::map_pages(wanted)
                                    : platform::grow_pages(base_, mapped_, wanted);
    if (placed == nullptr) throw std::bad_alloc();
    base_ = static_cast<char*>(placed);
    mapped_ = wanted;
  }

  // Gives back the pages wholly before `end`; what they held is gone.
  void release_before(std::size_t end) {
    const std::size_t page = platform::page_size();
    const std::size_t whole = std::min(end, mapped_) / page * page;
    if (whole != 0) platform::drop_page_contents(base_, whole);
  }

 private:
  char* base_ = nullptr;
  std::size_t mapped_ = 0;
};

}  // namespace korvel::net::detail
