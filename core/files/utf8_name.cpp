#include "core/files/utf8_name.h"

#include <string>

#include "core/text/utf8.h"

namespace korvel::files {

Status<> check_utf8_name(const std::filesystem::path& path) {
  if (is_valid_utf8(path.native())) return Unit{};
  return Error{utf8_lossy(path.native()) + " is not a UTF-8 name; rename it"};
}

}  // namespace korvel::files
