#include <windows.h>
// The system's preferred generator; bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>

#include "core/system_random.h"

namespace korvel::crypto {

Status<> fill_from_system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data() + done, piece,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return make_error("system random number generator failed");
    }
    done += piece;
  }
  return Unit{};
}

}  // namespace korvel::crypto
