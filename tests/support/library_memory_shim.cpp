// Preloaded into a program under test to refuse one library's allocations from a size on, as an
// account's data segment limit refuses them once the program is near it: the library meets no
// memory there while the rest of the program (its own ends among them) still finds what it asks.
// Where a test cannot bring about that moment otherwise: a limit reached by the whole program
// meets it wherever its allocations happen to be then, which differs from machine to machine.
//
//   KORVEL_SHORT_LIBRARY  a part of the file name of the library whose allocations are refused
//                         (e.g. "libxcb.so"); nothing is refused when unset
//   KORVEL_SHORT_FROM     the size, in bytes, from which its allocations are refused (malloc,
//                         realloc, calloc, with ENOMEM); smaller ones are made
//
// A call is the library's when the code that made it lies in the library's file (the loader's
// own lookup of the return address, which allocates nothing).

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* old, size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {

bool refused(size_t size, void* caller) {
  static const char* const library = std::getenv("KORVEL_SHORT_LIBRARY");
  static const size_t from = [] {
    const char* text = std::getenv("KORVEL_SHORT_FROM");
    return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : 0;
  }();
  if (!library || from == 0 || size < from) return false;
  Dl_info info{};
  return ::dladdr(caller, &info) != 0 && info.dli_fname &&
         std::strstr(info.dli_fname, library) != nullptr;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  if (refused(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* realloc(void* old, size_t size) {
  if (refused(size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(old, size);
}

extern "C" void* calloc(size_t count, size_t size) {
  if (size != 0 && count > static_cast<size_t>(-1) / size) return __libc_calloc(count, size);
  if (refused(count * size, __builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
