#include <fmt/format.h>

#include "core/files/folder_writers.h"

namespace korvel::files {

// The owner's grant alone, none inherited: a folder's passed on to what it holds.
std::string others_write_removal(std::string_view path, FileKind kind) {
  return fmt::format("icacls \"{}\" /inheritance:r /grant:r \"%USERNAME%:{}F\"", path,
                     kind == FileKind::folder ? "(OI)(CI)" : "");
}

}  // namespace korvel::files
