// Removing a folder the programs made and its files, on the calls each system's body makes.

#include "core/files/folder_removal.h"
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

}  // namespace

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
