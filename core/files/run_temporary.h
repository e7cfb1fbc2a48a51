#pragma once

// Names of temporaries that say which run made them: "{prefix}{run}.{32 hex digits}{suffix}", the
// run its process's id and start ("{pid}-{start}", run_identity.h), e.g.
// ".report.json.4242-918273.9f…e1.part". A run killed before its rename leaves one behind; the next
// writer into that folder removes those of runs that have ended, and never one of a run that is
// still going (this one's included: another of its threads may be writing it). An earlier
// release named the run by its process's id alone ("{prefix}{pid}.{hex}{suffix}"): such a name is
// still read, and judged by the id.

#include <optional>
#include <string>
#include <string_view>

#include "core/files/run_identity.h"

namespace korvel::files {

// "{prefix}{this run}.{random_hex}{suffix}".
std::string run_temporary_name(std::string_view prefix, std::string_view random_hex,
                               std::string_view suffix);

// The run in a name of that form (32 lower-case hex digits after it), or of the earlier form of
// the id alone; none for any other name.
std::optional<RunIdentity> run_of_temporary(std::string_view name, std::string_view prefix,
                                            std::string_view suffix);

}  // namespace korvel::files
