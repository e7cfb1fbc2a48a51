#pragma once

// The send door stands below every folder that sends (the HTTP client's too): this name of it
// stays for the code that includes it by its first place.
#include "core/net/send_address.h"
