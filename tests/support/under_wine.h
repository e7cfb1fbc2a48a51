#pragma once

// Whether a test runs under Wine, for a case that skips where Wine lacks what Windows gives (it
// names the limit): Wine's loader sets WINECONFIGDIR in every Windows program's environment.

#include "platform/environment_variables.h"

namespace korvel::testing {

inline bool under_wine() {
#ifdef _WIN32
  return platform::environment_value("WINECONFIGDIR").has_value();
#else
  return false;
#endif
}

}  // namespace korvel::testing
