/*
 * Tells this run from others now running by its process id.
 */
#include <unistd.h>

#include "core/files/run_temporary.h"

namespace korvel::files {

long this_run() {
  return ::getpid();
}

}  // namespace korvel::files
