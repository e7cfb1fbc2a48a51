#pragma once

// Fresh ids and times for what the stand-in node creates: node ids, session ids, creation times.

#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"

namespace korvel::testnode {

// The wall clock, to the millisecond.
json::Timestamp now();

// A version 4 UUID from the system's random source.
Result<json::Uuid> random_uuid();

}  // namespace korvel::testnode
