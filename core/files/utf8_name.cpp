/*
 * Tests the path's text as UTF-8 and, on failure, quotes a lossy copy, so that the message can
 * itself be carried as UTF-8.
 */
#include "core/files/utf8_name.h"

#include <string>

#include "core/files/path_text.h"
#include "core/text/utf8.h"

namespace korvel::files {

Status<> check_utf8_name(const std::filesystem::path& path) {
  const std::string text = path_utf8(path);
  if (is_valid_utf8(text)) return Unit{};
  return Error{utf8_lossy(text) + " is not a UTF-8 name; rename it"};
}

}  // namespace korvel::files
