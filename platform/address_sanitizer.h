#pragma once

// KORVEL_ADDRESS_SANITIZER is 1 in a build under the address sanitizer (GCC's and clang's ways of
// saying so), with the sanitizer's interface declared; otherwise it is not defined.

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_ADDRESS_SANITIZER 1
#endif
#endif

#if KORVEL_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif
