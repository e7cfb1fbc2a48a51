#pragma once

// How the pairing state of a node reads to the user: spans of time, local dates, the expiry of a
// code and the one-line status.

#include <cstdint>
#include <string>

#include "protocol/connection.h"

namespace korvel::commands {

// "less than a minute", then whole minutes below two hours, hours below two days, then days.
std::string humanize_duration_ms(std::int64_t span_ms);

// Local time as "%Y-%m-%d %H:%M"; "unix ms {n}" when it cannot be represented.
std::string format_local_time_ms(std::int64_t instant_ms);

// "never ({use})" or "{date} (in {span}, {use})".
std::string pairing_expiry_text(const proto::PairingStatus& status, std::int64_t now_ms);

// One line, without its line end.
std::string pairing_status_text(const proto::PairingStatus& status, std::int64_t now_ms);

}  // namespace korvel::commands
