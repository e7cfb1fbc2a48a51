// Removing a folder the programs made and its files, on the calls each system's body makes.

#include "core/files/folder_removal.h"

#include <fmt/format.h>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_rules.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

// `shown` is the path the removal's words name.
Status<> remove_within(const Folder& parent, const Name& name, const FolderUse& use,
                       const std::filesystem::path& shown) {
  const auto failed = [&](const Error& cause) {
    return with_context("removing " + path_utf8(shown), cause);
  };
  auto there = parent.status_of(name);
  if (!there) return failed(there.error());
  if (!*there) return Unit{};
  FolderUse found = use;
  found.missing = FolderMissing::refused;  // a removal never makes what it removes
  auto folder = parent.subfolder(name, found);
  if (!folder) return failed(folder.error());
  auto names = folder->list();
  if (!names) return failed(names.error());
  for (const std::string& entry : *names) {
    auto held = Name::of(entry);
    if (!held) return failed(held.error());
    if (auto removed = folder->remove(*held); !removed) return failed(removed.error());
  }
  // Removed only while the name still leads to the folder that was emptied.
  auto now = parent.status_of(name);
  if (!now) return failed(now.error());
  if (!*now || (*now)->identity != folder->status().identity) {
    return failed(make_error("it is no longer the folder that was emptied"));
  }
  if (const SystemError error = detail::remove_empty_folder(parent, name)) {
    return failed(make_error(os_error_text(error)));
  }
  return Unit{};
}

// A walk of a tree: first to check it whole (`removing` false), then to remove it.
struct TreeWalk {
  const FolderUse& use;  // the tree's; each folder within carries it with the tree's bound
  TreeBound bound;
  bool removing = false;
  std::uint64_t seen = 0;  // the entries met so far
};

// What a refusal met before any removal adds.
std::string before_removal(const TreeWalk& walk) {
  return walk.removing ? "" : "; nothing was removed";
}

// The folder `name` of `folder`, within the tree: a folder, never a link, of an owner the use's
// rule passes.
Result<Folder> open_within(const Folder& folder, const Name& name, const TreeWalk& walk) {
  FolderUse within = walk.use;
  within.list_bound = walk.bound.entries;
  KORVEL_ASSIGN_OR_RETURN(Folder inner, detail::open_folder_within(folder, name, within));
  const std::string shown = path_utf8(inner.path());
  if (inner.status().kind != FileKind::folder) {
    return detail::subfolder_refusal(inner.path(), inner.status().kind);
  }
  if (auto refusal = owner_refusal(inner.status().owner, walk.use.owner)) {
    return path_failure(
        PathRefusal::path_then_words, shown,
        fmt::format("{}; {}: {}", *refusal,
                    walk.removing ? "nothing in it is removed" : "nothing was removed",
                    owner_fix(shown)));
  }
  return inner;
}

// Walks what `folder` holds, `depth` folders deep within the tree: checks it, or removes it.
Status<> walk_tree(const Folder& folder, std::uint32_t depth, TreeWalk& walk) {
  KORVEL_ASSIGN_OR_RETURN(const auto names, folder.list());
  for (const std::string& text : names) {
    if (++walk.seen > walk.bound.entries) {
      return make_error(fmt::format("it holds more than {} entries, those in its folders counted{}",
                                    walk.bound.entries, before_removal(walk)));
    }
    KORVEL_ASSIGN_OR_RETURN(const Name name, Name::of(text));
    const std::filesystem::path path = folder.path() / path_of_utf8(text);
    KORVEL_ASSIGN_OR_RETURN(const auto there, folder.status_of(name));
    if (!there) continue;  // gone meanwhile
    if (there->kind == FileKind::folder) {
      if (depth >= walk.bound.depth) {
        return make_error(fmt::format("{} lies more than {} folders deep within it{}",
                                      path_utf8(path), walk.bound.depth, before_removal(walk)));
      }
      FileIdentity emptied;
      {
        // Closed before its removal: Windows removes a folder at its last handle's close, and
        // the folder above it is empty only then.
        KORVEL_ASSIGN_OR_RETURN(const Folder inner, open_within(folder, name, walk));
        KORVEL_TRY(walk_tree(inner, depth + 1, walk));
        emptied = inner.status().identity;
      }
      if (!walk.removing) continue;
      KORVEL_ASSIGN_OR_RETURN(const auto now, folder.status_of(name));
      if (!now || now->identity != emptied) {
        return make_error(path_utf8(path) + " is no longer the folder that was emptied");
      }
      if (const SystemError error = detail::remove_empty_folder(folder, name)) {
        return make_error("removing " + path_utf8(path) + ": " + os_error_text(error));
      }
    } else if (walk.removing) {
      if (const SystemError error = detail::remove_entry_of_tree(folder, name)) {
        return make_error("removing " + path_utf8(path) + ": " + os_error_text(error));
      }
    }
  }
  return Unit{};
}

Status<> remove_tree_within(const Folder& parent, const Name& name, const FolderUse& use,
                            const TreeBound& bound) {
  KORVEL_ASSIGN_OR_RETURN(const auto there, parent.status_of(name));
  if (!there) return Unit{};
  FolderUse found = use;
  found.missing = FolderMissing::refused;  // a removal never makes what it removes
  found.list_bound = bound.entries;
  FileIdentity emptied;
  {
    KORVEL_ASSIGN_OR_RETURN(const Folder top, parent.subfolder(name, found));
    TreeWalk walk{use, bound};
    KORVEL_TRY(walk_tree(top, 0, walk));
    walk.removing = true;
    walk.seen = 0;
    KORVEL_TRY(walk_tree(top, 0, walk));
    emptied = top.status().identity;
  }
  KORVEL_ASSIGN_OR_RETURN(const auto now, parent.status_of(name));
  if (!now || now->identity != emptied) {
    return make_error("it is no longer the folder that was emptied");
  }
  if (const SystemError error = detail::remove_empty_folder(parent, name)) {
    return make_error(os_error_text(error));
  }
  return Unit{};
}

}  // namespace

Status<> remove_folder_tree(const Folder& parent, const Name& name, const FolderUse& use,
                            const TreeBound& bound) {
  auto removed = remove_tree_within(parent, name, use, bound);
  if (!removed) {
    return with_context("removing " + path_utf8(parent.path() / path_of_utf8(name.text())),
                        removed.error());
  }
  return Unit{};
}

Status<> remove_folder_and_files(const std::filesystem::path& path, const FolderUse& use) {
  const auto failed = [&](const Error& cause) {
    return with_context("removing " + path_utf8(path), cause);
  };
  auto name = Name::of(path_utf8(path.filename()));
  if (!name) return failed(name.error());
  auto parent =
      Folder::open(path.has_parent_path() ? path.parent_path() : ".", uses::kRemovalParent);
  if (!parent) return failed(parent.error());
  return remove_within(*parent, *name, use, path);
}

Status<> remove_folder_and_files(const Folder& parent, const Name& name, const FolderUse& use) {
  return remove_within(parent, name, use, parent.path() / path_of_utf8(name.text()));
}

}  // namespace korvel::files
