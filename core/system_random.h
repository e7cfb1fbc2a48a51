#pragma once

// The system's random source: the one every part of both programs draws its random bytes from
// (secrets, UUIDs, the names of temporaries), from the lowest floor up. Its body is the
// platform's (platform/random_source/).

#include <cstdint>
#include <span>

#include "core/result/result.h"

namespace korvel::crypto {

// Fills `out` from the system's random source, whole: "system random number generator failed"
// when the system gives none (it never gives fewer bytes than asked).
Status<> fill_from_system_random(std::span<std::uint8_t> out);

}  // namespace korvel::crypto
