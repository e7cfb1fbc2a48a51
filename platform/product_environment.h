#pragma once

// The product's variables of this process's environment, under both their names
// (core/product_env.h states the rule).

#include <optional>
#include <string>
#include <string_view>

#include "core/product_env.h"

namespace korvel::env {

// The bytes of "KORVEL_" + suffix; only when that is not set at all, those of "OLMET_" + suffix.
// None when neither is set. The value is not checked to be text.
std::optional<std::string> read_prefixed(std::string_view suffix);
// As read_prefixed, with a value that is not UTF-8 told apart.
PrefixedText read_prefixed_text(std::string_view suffix);
// The text when set and readable; none otherwise (what file-path settings need).
std::optional<std::string> read_prefixed_path(std::string_view suffix);

}  // namespace korvel::env

namespace korvel::platform {

// Makes every "KORVEL_x" and "OLMET_x" pair agree in this process's environment, as
// env::agreed_prefixed_variables (core/product_env.h) has it; a variable the system refuses to
// set keeps its value. Call it before any other thread exists.
void carry_over_prefixed_environment();

}  // namespace korvel::platform
