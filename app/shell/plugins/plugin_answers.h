#pragma once

// What the bodies of the shell's plugin commands share: the answers they build from values, and
// the refusal of an argument that is there but unusable, worded as for one that is missing.

#include <string>
#include <string_view>

#include "app/api/call.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::app {

Answer json_answer(const json::Value& value);
Answer text_answer(std::string_view text);
Answer flag_answer(bool value);
Answer failed(const Error& error);
// "invalid args `KEY` for command `NAME`: command NAME missing required key KEY".
Answer missing(const CommandContext& context, std::string_view key);
// "invalid args `KEY` for command `NAME`: MESSAGE", for a value past its bound.
Answer refused(const CommandContext& context, std::string_view key, const std::string& message);

}  // namespace korvel::app
