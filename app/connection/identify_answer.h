#pragma once

// What a node says about itself when asked "/identify".

#include <optional>
#include <string>

#include "protocol/json/value.h"

namespace korvel::app::discovery {

struct IdentifyAnswer {
  std::string version;
  std::optional<std::string> name;
  std::optional<std::string> identity;
};

// "version" a non-empty text, else none; "name" when a non-empty text; "identity" when a valid
// node identity (64 lowercase hexadecimal characters).
std::optional<IdentifyAnswer> parse_identify_answer(const json::Value& answer);

}  // namespace korvel::app::discovery
