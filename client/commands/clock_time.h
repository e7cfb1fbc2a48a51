#pragma once

// The system clock's present instant, as the protocol's records hold times.

#include "protocol/json/timestamp.h"

namespace korvel::commands {

json::Timestamp utc_now();

}  // namespace korvel::commands
