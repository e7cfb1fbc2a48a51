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

// The system unit of that name, else the user unit; none when neither file can be read.
std::optional<FoundUnit> find_unit(const std::string& name);

// Names `info` and, when the unit is found, fills in what its file says (where it is installed,
// the program and its config); gives the unit found.
std::optional<FoundUnit> describe_unit(const std::string& name, ServiceInfo& info);

// The unit written atomically into its folder (created when missing).
Status<> write_unit(const std::string& name, const UnitDefinition& unit);

}  // namespace korvel::platform::detail
