#include <fmt/format.h>

#include "core/files/folder_writers.h"

namespace korvel::files {

std::string others_write_fix(std::string_view path) {
  return fmt::format("remove that access with `chmod go-w {}` once you have checked what it holds",
                     path);
}

}  // namespace korvel::files
