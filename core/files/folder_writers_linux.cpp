#include <fmt/format.h>

#include "core/files/folder_writers.h"

namespace korvel::files {

std::string others_write_removal(std::string_view path, FileKind) {
  return fmt::format("chmod go-w {}", path);
}

}  // namespace korvel::files
