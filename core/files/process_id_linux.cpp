/*
 * Answers the calling process's id from getpid as a ProcessId.
 */
#include <unistd.h>

#include "core/files/process_id.h"

namespace korvel::files {

ProcessId this_process() {
  return ProcessId(::getpid());
}

}  // namespace korvel::files
