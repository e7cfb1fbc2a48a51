#pragma once

#include <string>

namespace korvel::codec {

// What writing a value and reading it again gave: whether the text read as the type at all, and
// if it did, what differed ("" when the value came back the same).
struct RoundTrip {
  bool read = false;
  std::string problem;
};

}  // namespace korvel::codec
