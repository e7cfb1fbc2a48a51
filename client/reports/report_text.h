#pragma once

// What the report commands and the report tool server print of a report, and the type an
// attachment is uploaded under.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/reports.h"

namespace korvel::reports {

// "report {id} ({n} attachment[s])", or the indented JSON of the record with `json`.
std::string report_result_text(const proto::Report& report, bool json);

// "{id}  {level:<7}  {%Y-%m-%d %H:%MZ}  {* }{title}[  ({task})][  [{tags}]]".
std::string report_list_line(const proto::Report& report);

// The MIME type for a file name, by its extension compared after ASCII lower-casing.
std::string_view mime_type_for_name(std::string_view name);

// The current directory as text (invalid UTF-8 replaced), none when it cannot be read.
std::optional<std::string> current_dir_text();

}  // namespace korvel::reports
