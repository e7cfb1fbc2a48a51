// Allocations that fail on every thread but a case's own, while the case says so: the program's
// own operator new, which puts the fault where a nearly spent address space puts it, at once and
// every time. Included by one source of a test program alone (it defines the program's
// operator new and delete).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace korvel::tests {

inline std::atomic<bool> others_fail{false};
inline thread_local bool the_cases_own = false;

// While it lives, the allocations of every thread but this one fail.
struct OtherThreadsFail {
  OtherThreadsFail() {
    the_cases_own = true;
    others_fail = true;
  }
  ~OtherThreadsFail() { others_fail = false; }
  OtherThreadsFail(const OtherThreadsFail&) = delete;
  OtherThreadsFail& operator=(const OtherThreadsFail&) = delete;
};

}  // namespace korvel::tests

void* operator new(std::size_t size) {
  if (korvel::tests::others_fail && !korvel::tests::the_cases_own) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
