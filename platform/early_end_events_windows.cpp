/*
 * Does nothing when called, so shared early-exit paths need no platform check.
 */
#include "platform/early_end_events.h"

namespace korvel::platform {

void give_back_held_end_requests() {}

}  // namespace korvel::platform
