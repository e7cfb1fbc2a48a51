#pragma once

// Names of temporaries that say which run made them: "{prefix}{pid}.{32 hex digits}{suffix}",
// e.g. ".report.json.4242.9f…e1.part". A run killed before its rename leaves one behind; the next
// writer into that folder removes those of runs that have ended, and never one of a run that is
// still going (this one's included: another of its threads may be writing it). A claim's name
// says the run by its identity as well (below), so that a run that took an ended one's number
// keeps none of its claims.

#include <cstdint>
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

// A run named by its identity: its process id and when the system started that process, so that
// a process that took the number of a run that ended is not taken for it.
struct RunIdentity {
  ProcessId pid;
  std::uint64_t started = 0;  // the system's start of it (process_start_time); 0: not known
  friend bool operator==(const RunIdentity&, const RunIdentity&) = default;
};

// When the system started the process of that number: on Linux in clock ticks from the boot (the
// 22nd field of /proc/{pid}/stat), on Windows its creation time; none where no process has it or
// its start cannot be read (another account's process on Windows). The body is the platform's.
std::optional<std::uint64_t> process_start_time(ProcessId pid);

// This process's identity.
RunIdentity this_run();

// Whether the run has ended: no process has its number (run_has_ended above), or the process that
// has it started at another time. A run whose start was not known, or a process whose start
// cannot be read, is judged by its number alone.
bool run_has_ended(const RunIdentity& run);

// Names of a run's claims, files a run holds while it goes on and a later run removes once it has
// ended: "{prefix}{pid}-{started}.{random_hex}{suffix}" of this run, e.g.
// ".token.4242-987654.9f…e1.claim".
std::string run_claim_name(std::string_view prefix, std::string_view random_hex,
                           std::string_view suffix);
// The run a name of that form names (32 lower-case hex digits after its identity); none for any
// other name.
std::optional<RunIdentity> run_of_claim(std::string_view name, std::string_view prefix,
                                        std::string_view suffix);

}  // namespace korvel::files
