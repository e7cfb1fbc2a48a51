#pragma once

// Names of temporaries that say which run made them: "{prefix}{pid}.{32 hex digits}{suffix}",
// e.g. ".report.json.4242.9f…e1.part". A run killed before its rename leaves one behind; the next
// writer into that folder removes those of runs that have ended, and never one of a run that is
// still going (this one's included: another of its threads may be writing it).

#include <optional>
#include <string>
#include <string_view>

#include "core/files/process_id.h"

namespace korvel::files {

// "{prefix}{this process's id}.{random_hex}{suffix}".
std::string run_temporary_name(std::string_view prefix, std::string_view random_hex,
                               std::string_view suffix);

// The process id in a name of that form (32 lower-case hex digits after it); none for any other
// name.
std::optional<ProcessId> run_of_temporary(std::string_view name, std::string_view prefix,
                                          std::string_view suffix);

// Whether the process of that id no longer runs (a live process of another account does). The
// system answers it: the body is the platform's (platform/files/run_end_linux.cpp).
bool run_has_ended(ProcessId run);

}  // namespace korvel::files
