// Allocations that fail on every thread but a case's own, while the case says so: the program's
// own operator new, which puts the fault where a nearly spent address space puts it, at once and
// every time, or after a given number of allocations more (a point part way through a step).
// Included by one source of a test program alone (it defines the program's operator new and
// delete).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace korvel::tests {

inline std::atomic<bool> others_fail{false};
inline std::atomic<int> others_allowed{0};
inline thread_local bool the_cases_own = false;

// While it lives, the allocations of every thread but this one fail, once the other threads
// together have made `allowed` more.
struct OtherThreadsFail {
  explicit OtherThreadsFail(int allowed = 0) {
    the_cases_own = true;
    others_allowed = allowed;
    others_fail = true;
  }
  ~OtherThreadsFail() { others_fail = false; }
  OtherThreadsFail(const OtherThreadsFail&) = delete;
  OtherThreadsFail& operator=(const OtherThreadsFail&) = delete;
};

}  // namespace korvel::tests

void* operator new(std::size_t size) {
  if (korvel::tests::others_fail && !korvel::tests::the_cases_own &&
      korvel::tests::others_allowed.fetch_sub(1) <= 0) {
    korvel::tests::others_allowed = 0;  // stays at none, however many are asked for
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
