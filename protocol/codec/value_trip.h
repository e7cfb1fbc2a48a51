#pragma once

#include <cstdint>

namespace korvel::codec {

// How far a value read from a parsed JSON value travels before it is written as text: straight
// on, or first written into a JSON value and read from that again, which must give it back.
enum class ValueTrip : std::uint8_t { Once, ThroughValue };

}  // namespace korvel::codec
