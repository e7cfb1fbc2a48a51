#pragma once

// The compact listing of `korvel tool ls`: one entry as its name, its arguments (required ones
// marked "*") and the first sentence of its description.

#include <string>
#include <vector>

#include "protocol/json/value.h"

namespace korvel::tool_framework {

std::vector<std::string> tool_argument_names(const json::Value& input_schema);
std::vector<std::string> required_argument_names(const json::Value& input_schema);

// "{name}({arguments})\n    {summary}" per catalogue entry, in catalogue order.
std::vector<std::string> tool_list_lines(const json::Value& catalogue);

}  // namespace korvel::tool_framework
