#include <fcntl.h>
#include <unistd.h>

#include "core/files/removal_at_signal.h"

namespace korvel::files {

void remove_at_signal(NativeHandle folder, const char* name) noexcept {
  ::unlinkat(folder, name, 0);
}

}  // namespace korvel::files
