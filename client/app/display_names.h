#pragma once

// How the command line shows protocol enums to people: by the variant's own name ("Adopted"),
// never by its wire tag ("adopted"). Tables show the same names lower-cased.

#include <string>
#include <string_view>

#include "protocol/sessions.h"

namespace korvel::app {

std::string_view display_name(proto::SessionMode mode);

// The display name lower-cased, as list tables show it.
std::string table_name(proto::SessionMode mode);

// Whether an agent-CLI tool call goes to the factory-share tools: the five names, compared whole
// and with case.
bool is_factory_share_tool(std::string_view name);

}  // namespace korvel::app
