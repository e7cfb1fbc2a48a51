#pragma once

// This process's number as the system knows it: what names a run's own files beside others'
// (a stage a later run finds and knows for its own or a finished run's).

#include <cstdint>

namespace korvel::platform {

std::uint32_t own_process_id();

}  // namespace korvel::platform
