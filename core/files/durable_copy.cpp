// The copies' rules on each system's body of a move that keeps a held name.

#include "core/files/durable_copy.h"

namespace korvel::files {

Status<> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const SystemError error = move_if_name_free(from, to))
    return make_error(os_error_text(error));
  return Unit{};
}

}  // namespace korvel::files
