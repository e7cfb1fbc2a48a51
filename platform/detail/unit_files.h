#pragma once

// The unit file as both backends find and write it.

#include <optional>
#include <string>

#include "platform/service.h"

namespace korvel::platform::detail {

struct FoundUnit {
  bool user = false;
  std::string text;
};

// The system unit of that name, else the user unit; none when neither is there. A unit file that
// is there but refused (another account's, or in a folder another account may write) is the error
// when no other unit is found.
Result<std::optional<FoundUnit>> read_unit(const std::string& name);
// The same, a refused unit taken as none (for a query, which has no words to give).
std::optional<FoundUnit> find_unit(const std::string& name);
// The unit that start and stop use: the refusal, or "the {name} service is not installed".
Result<FoundUnit> installed_unit(const std::string& name);

// Names `info` and, when the unit is found, fills in what its file says (where it is installed,
// the program and its config); gives the unit found.
std::optional<FoundUnit> describe_unit(const std::string& name, ServiceInfo& info);

// The unit written atomically into its folder (created when missing).
Status<> write_unit(const std::string& name, const UnitDefinition& unit);

}  // namespace korvel::platform::detail
