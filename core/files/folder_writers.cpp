/*
 * Judges from a FileStatus whether accounts other than the owner can write a folder, and words the
 * cause and the remedy for a refusal to use. The wording is layered: others_write_note wraps
 * others_write_cause, which takes its sentence from others_way_words. A mount that checks no
 * account's access gets its own branch in both the cause and the fix, because changing the
 * folder's mode would not help there.
 */
#include "core/files/folder_writers.h"

#include <fmt/format.h>

#include "core/files/private_group.h"

namespace korvel::files {

bool others_may_write_folder(const FileStatus& status) {
  if (!status.others_may_write) return false;
  // The private group is excused only when the status names a group and this account owns the
  // folder; if either is lacking, the answer stays true.
  if (!status.group_that_may_write || !owner_passes(status.owner, OwnerRule::this_account)) {
    return true;
  }
  return !is_private_group_of_this_account(*status.group_that_may_write);
}

std::string others_write_fix(std::string_view path) {
  return fmt::format("remove that access with `{}` once you have checked what it holds",
                     others_write_removal(path, FileKind::folder));
}

std::string others_write_fix(std::string_view path, const FileStatus& status) {
  if (status.others_write_way && status.others_write_way->by == OthersWay::By::unchecked_mount) {
    return "mount it with `-o default_permissions`, or choose a folder on another file system";
  }
  return others_write_fix(path);
}

std::string others_way_words(const OthersWay& way) {
  using By = OthersWay::By;
  using Whom = OthersWay::Whom;
  if (way.by == By::unchecked_mount) {
    return "it is on a FUSE mount with allow_other and without default_permissions, where the "
           "kernel checks no account's access";
  }
  const std::string_view list =
      way.by == By::default_access_list ? "its default access list" : "its access list";
  std::string whom;
  switch (way.whom) {
    // Returns at once: a list that could not be read gives no account to name and no read or write
    // to report.
    case Whom::unread:
      return fmt::format("{} could not be read", list);
    case Whom::account:
      whom = fmt::format("uid {}", way.id);
      break;
    case Whom::group:
      whom = fmt::format("gid {}", way.id);
      break;
    case Whom::owning_group:
      whom = fmt::format("its group (gid {})", way.id);
      break;
    case Whom::others:
      whom = "every other account";
      break;
  }
  if (way.by == By::default_access_list) {
    return fmt::format("{} lets {} {} what is made in it", list, whom,
                       way.write ? "change" : "read");
  }
  return fmt::format("{} lets {} {} it", list, whom, way.write ? "write" : "read");
}

std::optional<std::string> others_write_cause(const FileStatus& status) {
  // A recorded way is not enough by itself: while others_may_write is false, no cause is given.
  if (!status.others_may_write || !status.others_write_way) return std::nullopt;
  return others_way_words(*status.others_write_way);
}

std::string others_write_note(const FileStatus& status) {
  const auto cause = others_write_cause(status);
  return cause ? fmt::format(" ({})", *cause) : std::string();
}

std::string unchecked_mount_fix(const FileStatus& status) {
  if (!status.others_may_write || !status.others_write_way ||
      status.others_write_way->by != OthersWay::By::unchecked_mount) {
    return {};
  }
  // The empty path never shows, since the test above leaves only the mount's wording, which names
  // no path.
  return "; " + others_write_fix({}, status);
}

std::optional<OthersWay> others_given_made_entries(const FileStatus& status) {
  const auto& way = status.made_entries_way;
  if (!way) return std::nullopt;
  // Only the owning group can be excused; a way of Whom::group is returned even if its gid is the
  // private group's.
  if (way->whom == OthersWay::Whom::owning_group &&
      owner_passes(status.owner, OwnerRule::this_account) &&
      is_private_group_of_this_account(way->group)) {
    return std::nullopt;
  }
  return way;
}

}  // namespace korvel::files
