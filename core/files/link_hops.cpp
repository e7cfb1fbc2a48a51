// A chain's count of hops, on the body's read of one link.

#include "core/files/link_hops.h"

namespace korvel::files::detail {

Result<std::filesystem::path, LinkStop> LinkHops::next(NativeHandle folder,
                                                       const std::filesystem::path& name) {
  if (taken_ >= kMostLinkHops) return LinkStop{LinkStop::Kind::too_many};
  ++taken_;
  return read_link_at(folder, name);
}

std::filesystem::path link_destination(const std::filesystem::path& from,
                                       const std::filesystem::path& target) {
  return target.is_absolute() ? target : from / target;
}

}  // namespace korvel::files::detail
