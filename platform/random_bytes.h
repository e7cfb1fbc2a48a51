#pragma once

// Bytes from the system's random number generator, for keys, nonces, codes and identifiers.

#include <cstdint>
#include <span>

#include "core/result/result.h"

namespace korvel::platform {

// Fills `into` whole; "system random number generator failed" when the system gives none.
Status<> fill_random(std::span<std::uint8_t> into);

}  // namespace korvel::platform
