// The walk to a folder, written once on the body's steps: each component looked at beneath the
// folder before it, a link on the way judged and followed hop by hop, a missing folder made where
// nobody else could change it first; and a named path's folder and name.

#include "core/files/own_folders.h"
#include "core/files/path_text.h"

#include <deque>
#include <vector>

#include "core/files/folder_rules.h"
#include "core/files/folder_writers.h"
#include "core/files/link_hops.h"
#include "core/files/named_path_forms.h"
#include "core/files/native_access.h"

namespace korvel::files::detail {

namespace {

MadeFolderAccess made_access(FolderKind kind) {
  return kind == FolderKind::programs_shared ? MadeFolderAccess::others_read_and_enter
                                             : MadeFolderAccess::owner_only;
}

// The first folder of `way` that another account may change: the folder itself when it is not
// this account's or root's, or when others may write it (above the last, unless it is sticky).
// `to_make_in`: whether nobody else may rename or remove what this account makes in the last
// folder (a shared sticky folder such as /tmp passes).
const WalkStep* first_loose(const std::vector<WalkStep>& way, bool to_make_in = false) {
  for (std::size_t i = 0; i < way.size(); ++i) {
    const WalkStep& step = way[i];
    const bool holding = i + 1 == way.size() && !to_make_in;
    if (!owner_passes(step.status.owner, OwnerRule::this_account_or_root)) return &step;
    if (others_may_write_folder(step.status) && (holding || !step.sticky)) return &step;
  }
  return nullptr;
}

std::deque<std::filesystem::path> components_of(const std::filesystem::path& path) {
  std::deque<std::filesystem::path> out;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

Result<WalkedFolder, WalkError> walk_to_folder(const std::filesystem::path& path,
                                               const FolderUse& use, LastLink last) {
  using Walked = Result<WalkedFolder, WalkError>;
  const auto refusal = [&](const std::filesystem::path& at, Error words) {
    return Walked(WalkError{0, at, std::move(words)});
  };
  // The system's error at `at`, named by the path the caller named.
  const auto system_failure = [&](const std::filesystem::path& at, const SystemError& error) {
    return Walked(WalkError{
        error.value(), at,
        path_failure(PathRefusal::path_then_system_words, path_utf8(path), os_error_text(error))});
  };
  if (path.empty()) return system_failure(path, system_error_of(SystemCondition::not_found));
  // Each spelling of a path walks as the plain form it names (on Windows "C:/x" and "\\?\C:\x"
  // are "C:\x", whose root the body opens in the long form, where neither is a name).
  const std::filesystem::path plain = plain_drive_path(path, this_systems_path_forms());
  std::error_code ec;
  const std::filesystem::path whole =
      plain.is_absolute() ? plain : std::filesystem::absolute(plain, ec);
  if (ec)
    return Walked(WalkError{
        ec.value(), path,
        path_failure(PathRefusal::path_then_system_words, path_utf8(path), ec.message())});

  std::vector<WalkStep> way;
  const auto root_failure = [](const std::filesystem::path& root, const SystemError& error) {
    return Walked(WalkError{
        error.value(), root,
        path_failure(PathRefusal::path_then_system_words, path_utf8(root), os_error_text(error))});
  };
  auto root = open_walk_root(whole);
  if (!root) return root_failure(whole.root_path(), root.error());
  way.push_back(std::move(*root));
  std::deque<std::filesystem::path> rest = components_of(whole);
  LinkHops hops;
  std::optional<std::filesystem::path> made;  // the folder this walk made last, given its access
  while (!rest.empty()) {
    const std::filesystem::path part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (way.size() > 1) way.pop_back();
      continue;
    }
    const WalkStep& here = way.back();
    const std::filesystem::path at = here.at / part;
    auto entry = look_beneath(here, part);
    if (!entry) {
      const SystemError& error = entry.error();
      if (error != SystemCondition::not_found || use.missing != FolderMissing::made) {
        return system_failure(at, error);
      }
      // A folder of the programs' own is made only where nobody else could change it first.
      // The words name the folder another account may change, which may lie further up.
      if (const WalkStep* loose = first_loose(way, true);
          use.kind != FolderKind::user_named && loose) {
        return refusal(
            at, Error{"creating " + path_utf8(path),
                      path_utf8(loose->at) + " is a folder another account may change" +
                          others_write_note(loose->status) + unchecked_mount_fix(loose->status)});
      }
      const MadeFolderAccess access =
          rest.empty() ? made_access(use.kind) : MadeFolderAccess::others_read_and_enter;
      auto made_now = make_folder_beneath(here, part, access);
      if (!made_now) return refusal(at, Error{"creating " + path_utf8(path), made_now.error()});
      if (*made_now) made = part;
      rest.push_front(part);  // looked at again, whoever made it
      continue;
    }
    if (entry->seen.kind == FileKind::link) {
      if (!rest.empty() || use.kind == FolderKind::user_named ||
          use.link == FolderLink::followed_in_own_folders ||
          last == LastLink::followed_in_own_folders) {
        if (first_loose(way) != nullptr) {
          return refusal(at, path_failure(PathRefusal::path_then_words, path_utf8(at),
                                          std::string("is a symbolic link in a folder another "
                                                      "account may change") +
                                              others_write_note(first_loose(way)->status) +
                                              ", which is not followed"));
        }
      } else {
        // A folder of the programs' own that the user does not keep elsewhere is never a link.
        return refusal(at, path_failure(PathRefusal::path_then_words, path_utf8(path),
                                        "is a symbolic link, which is not followed"));
      }
      auto to = hops.next(here.handle.get(), part);
      if (!to) {
        switch (to.error().kind) {
          case LinkStop::Kind::too_many:
            return refusal(at, path_failure(PathRefusal::path_then_words, path_utf8(at),
                                            "is a chain of too many links"));
          case LinkStop::Kind::too_long:
            return refusal(at, path_failure(PathRefusal::path_then_system_words, path_utf8(at),
                                            "its link is too long to follow"));
          case LinkStop::Kind::not_read:
            return system_failure(at, to.error().error);
          case LinkStop::Kind::not_followed_here:
            break;
        }
        return refusal(
            at, path_failure(PathRefusal::path_then_words, path_utf8(rest.empty() ? path : at),
                             "is a symbolic link, which is not followed"));
      }
      std::deque<std::filesystem::path> next = components_of(*to);
      next.insert(next.end(), rest.begin(), rest.end());
      rest = std::move(next);
      if (to->is_absolute()) {
        if (to->root_path() == way.front().at) {
          way.resize(1);
        } else {
          auto other_root = open_walk_root(*to);
          if (!other_root) return root_failure(to->root_path(), other_root.error());
          way.clear();
          way.push_back(std::move(*other_root));
        }
      }
      continue;
    }
    if (entry->seen.kind != FileKind::folder || !entry->folder) {
      auto refused =
          refusal(at, path_failure(PathRefusal::path_then_words,
                                   path_utf8(rest.empty() ? path : at), "is not a folder"));
      refused.error().above_is_no_folder = !rest.empty();
      refused.error().no_folder = true;
      return refused;
    }
    WalkStep step = std::move(*entry->folder);
    // Swapped between the look and the open: what was looked at is not what was opened.
    if (step.status.identity != entry->seen.identity) {
      return refusal(at, path_failure(PathRefusal::path_then_words, path_utf8(at),
                                      "changed while it was opened"));
    }
    if (made == part) {
      made.reset();
      // The folder this walk made gets its own access, whatever the system's default took away.
      const bool asked_for = rest.empty();
      if (owner_passes(step.status.owner, OwnerRule::this_account) &&
          (!asked_for || is_programs_own(use.kind))) {
        auto given = give_made_access(
            step, asked_for ? made_access(use.kind) : MadeFolderAccess::others_read_and_enter);
        if (!given) return system_failure(at, given.error());
        step.status = *given;
        const MadeFolderAccess access =
            asked_for ? made_access(use.kind) : MadeFolderAccess::others_read_and_enter;
        const bool guards_a_secret = !asked_for || use.secret == Secret::held;
        if (auto kept = guards_a_secret ? check_made_access_kept(step, access) : Status<>(Unit{});
            !kept) {
          return refusal(at, path_failure(PathRefusal::path_then_system_words, path_utf8(at),
                                          kept.error().message));
        }
      }
    }
    way.push_back(std::move(step));
  }
  WalkStep& reached = way.back();
  auto identity = identity_of_reached(reached);
  if (!identity) return system_failure(path, identity.error());
  reached.status.identity = *identity;
  if (auto made = read_made_entries_of_reached(reached); !made) {
    return refusal(path, path_failure(PathRefusal::path_then_system_words, path_utf8(path),
                                      made.error().message));
  }
  if (auto checked = check_folder(reached.status, path, use); !checked) {
    return refusal(path, std::move(checked).error());
  }
  const WalkStep* loose = first_loose(way);
  std::optional<LooseFolder> loose_folder;
  if (loose != nullptr) {
    loose_folder = LooseFolder{loose->at, loose->status.owner, others_write_note(loose->status),
                               unchecked_mount_fix(loose->status)};
  }
  const FileStatus status = reached.status;
  std::filesystem::path resolved = reached.at;
  return WalkedFolder{NativeAccess::folder(std::move(reached.handle), status, path, use),
                      loose == nullptr, std::move(loose_folder), std::move(resolved)};
}

Result<NamedPlace> named_place(const std::filesystem::path& path) {
  auto name = Name::of(path_utf8(path.filename()));
  if (!name) return path_refusal(PathRefusal::path_then_words, path_utf8(path), "names no file");
  return NamedPlace{path.has_parent_path() ? path.parent_path() : ".", std::move(*name)};
}

}  // namespace korvel::files::detail
