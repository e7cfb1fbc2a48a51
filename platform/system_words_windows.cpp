#include "platform/system_words.h"

namespace korvel::platform {

const SystemWords& system_words() {
  return windows_system_words();
}

}  // namespace korvel::platform
