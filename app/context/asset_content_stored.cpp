// The asset table's streams in a build with no Brotli (the Windows build: it has none for
// Windows): each file's bytes as they are (tools/assetgen's --stored).
#include "app/context/asset_table.h"

namespace korvel::app {

std::optional<std::string> asset_content(std::string_view stream) {
  return std::string(stream);
}

}  // namespace korvel::app
