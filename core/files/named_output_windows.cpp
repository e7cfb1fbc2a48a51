// Writing a named file on Windows, through the folder's own calls alone: Windows keeps no mode
// bits, so the new file gets the use's access whether it replaces a file or not, and no reparse
// point at the name is gone through (as the walk to the folder goes through none).

#include <fmt/format.h>

#include <optional>

#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/named_output.h"
#include "core/files/named_path_forms.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"

namespace korvel::files {

namespace {

using Written = Result<Unit, NamedOutputError>;
using Kind = NamedOutputError::Kind;

constexpr std::string_view kPartSuffix = ".part";

Written refused(Kind kind, std::string_view why) {
  return NamedOutputError{kind, {}, make_error(fmt::format("{}; nothing was written", why))};
}
Written failure(const Error& error) {
  return NamedOutputError{Kind::system, {}, error};
}
Written refused_kind(FileKind kind) {
  if (kind == FileKind::folder) return refused(Kind::folder, "it is a folder");
  return refused(Kind::not_regular,
                 fmt::format("it is {}, not a regular file", file_kind_words(kind)));
}

FileUse made_fresh(const FileUse& use) {
  FileUse fresh = use;
  fresh.opening = FileOpening::create_new;
  return fresh;
}

// The bytes go to a new file of this run beside the name (those an ended run left there removed
// first), which is synced and renamed onto the name: a reader, or a run killed midway, finds the
// old file or the new one whole. Nothing at the name is opened or followed.
Written write_beside(const Folder& folder, const Name& name, std::string_view bytes,
                     const FileUse& use) {
  const std::string prefix = "." + name.text() + ".";
  folder.remove_temporaries_of_ended_runs(prefix, kPartSuffix);
  auto made = folder.create_run_temporary(prefix, kPartSuffix, made_fresh(use));
  if (!made) return failure(made.error());
  const auto failed = [&](const Error& why) {
    (void)folder.remove(made->name);
    return failure(why);
  };
  if (auto written = made->file.write(bytes); !written) return failed(written.error());
  if (auto synced = made->file.sync(); !synced) return failed(synced.error());
  if (auto closed = made->file.close(); !closed) return failed(closed.error());
  if (auto renamed = folder.rename(made->name, name, OnNameHeld::replace); !renamed) {
    return failed(renamed.error());
  }
  if (auto synced = folder.sync(); !synced) {
    return failure(with_context(
        "the new file is in place but its folder could not be synced, so a power loss may undo it",
        synced.error()));
  }
  return Unit{};
}

Result<detail::WalkedFolder, NamedOutputError> holding_folder(const std::filesystem::path& parent,
                                                              const FolderUse& use) {
  auto walked = detail::walk_to_folder(parent, use, detail::LastLink::followed_in_own_folders);
  if (walked) return std::move(*walked);
  return NamedOutputError{
      Kind::refused, {}, make_error(walked.error().error.full_text() + "; nothing was written")};
}

// The user's own file at the name is replaced; anything else there is refused.
Written write_into_own_folder(const Folder& folder, const Name& name, std::string_view bytes,
                              const FileUse& use, const std::optional<FileStatus>& found) {
  if (found) {
    if (found->kind == FileKind::link) {
      return refused(Kind::refused, "it is a symbolic link, which is not followed");
    }
    if (found->kind != FileKind::regular) return refused_kind(found->kind);
    if (auto refusal = owner_refusal(found->owner, use.owner)) {
      return refused(Kind::another_account, "it " + *refusal);
    }
  }
  return write_beside(folder, name, bytes, use);
}

Written write_at(const std::filesystem::path& path, std::string_view bytes, const FileUse& use) {
  auto place = detail::named_place(path);
  if (!place) return refused(Kind::refused, "it names no file");
  auto walked = holding_folder(place->folder, uses::kUserNamedFolder);
  if (!walked) return std::move(walked).error();
  const Folder& folder = walked->folder;
  auto found = folder.status_of(place->name);
  if (!found) return failure(found.error());
  if (walked->only_mine) return write_into_own_folder(folder, place->name, bytes, use, *found);
  // In a folder another account may write, a reparse point at the name is replaced, never gone
  // through; another account's file there is refused.
  if (*found) {
    if ((*found)->kind == FileKind::folder) return refused_kind(FileKind::folder);
    if ((*found)->kind == FileKind::regular && !owner_passes((*found)->owner, use.owner)) {
      return refused(Kind::another_account,
                     fmt::format("it belongs to another user ({}), in a folder others may write",
                                 account_words((*found)->owner)));
    }
  }
  return write_beside(folder, place->name, bytes, use);
}

Written replace_kept_at(const std::filesystem::path& path, std::string_view bytes,
                        const FolderUse& folder_use, const FileUse& use) {
  auto place = detail::named_place(path);
  if (!place) return refused(Kind::refused, "it names no file");
  auto walked = holding_folder(place->folder, folder_use);
  if (!walked) return std::move(walked).error();
  if (!walked->only_mine) {
    return refused(Kind::another_account,
                   fmt::format("{} is in a folder another account may change, so what is kept "
                               "there is not the user's own",
                               path_utf8(place->folder)));
  }
  auto found = walked->folder.status_of(place->name);
  if (!found) return failure(found.error());
  return write_into_own_folder(walked->folder, place->name, bytes, use, *found);
}

Written whole_and_bounded(std::string_view bytes, const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) {
    return refused(Kind::refused, fmt::format("{} is not written whole", use.purpose));
  }
  if (bytes.size() > use.bound) {
    return refused(Kind::refused, fmt::format("{} bytes are more than the {} of {}", bytes.size(),
                                              use.bound, use.purpose));
  }
  return Unit{};
}

}  // namespace

Result<Unit, NamedOutputError> write_named_output(const std::filesystem::path& path,
                                                  std::string_view bytes, const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) return whole_and_bounded(bytes, use);
  if (auto refusal = named_path_form_refusal(path_utf8(path), this_systems_path_forms())) {
    return refused(Kind::refused, std::move(*refusal));
  }
  if (auto checked = whole_and_bounded(bytes, use); !checked) return checked;
  return write_at(path, bytes, use);
}

Result<Unit, NamedOutputError> replace_kept_file(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 const FolderUse& folder_use, const FileUse& use) {
  if (auto checked = whole_and_bounded(bytes, use); !checked) return checked;
  return replace_kept_at(path, bytes, folder_use, use);
}

}  // namespace korvel::files
