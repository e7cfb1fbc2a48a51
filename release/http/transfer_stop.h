#pragma once

// Tells the HTTP transfers it is handed to stop: each one under way ends within about a second
// with an error, and none starts any more. It is the stop of the thread a transfer runs on
// (core/threads/off_thread.h), so a call moved off its owner's thread hands its own stop to its
// HTTP client; a stop made by default is never requested, so a program that never stops its
// transfers needs nothing of it.

#include "core/threads/stop_flag.h"

namespace korvel::http {

using TransferStop = StopFlag;

}  // namespace korvel::http
