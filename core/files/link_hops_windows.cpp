#include "core/files/link_hops.h"

namespace korvel::files::detail {

// No reparse point is read as a link here (link_hops.h): Wine, which the Windows build is tested
// under, keeps none to read, so a reading body could not be held to its contract.
Result<std::filesystem::path, LinkStop> read_link_at(NativeHandle, const std::filesystem::path&) {
  return LinkStop{LinkStop::Kind::not_followed_here};
}

}  // namespace korvel::files::detail
