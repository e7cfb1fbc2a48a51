#include "platform/system_words.h"

namespace korvel::platform {

const SystemWords& system_words() {
  return linux_system_words();
}

}  // namespace korvel::platform
