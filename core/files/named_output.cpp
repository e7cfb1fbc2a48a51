// Writing a named file, written once on the body's look at the name, its make of the new file
// beside it and its move onto the name: what is refused, where a link is followed hop by hop, and
// the words of each refusal.

#include "core/files/named_output.h"

#include <fmt/format.h>

#include <optional>

#include "core/files/file_uses.h"
#include "core/files/link_hops.h"
#include "core/files/named_path_forms.h"
#include "core/files/native_access.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"

namespace korvel::files {

namespace {

using Written = Result<Unit, NamedOutputError>;
using Kind = NamedOutputError::Kind;
using detail::FoundAtName;
using detail::NewFileAccess;

constexpr std::string_view kPartSuffix = ".part";

Written refused(Kind kind, std::string_view why) {
  return NamedOutputError{kind, {}, make_error(fmt::format("{}; nothing was written", why))};
}
Written system_failure(const SystemError& error) {
  return NamedOutputError{Kind::system, error, make_error(os_error_text(error))};
}
Written failure(const Error& error) {
  return NamedOutputError{Kind::system, {}, error};
}
Written refused_kind(FileKind kind) {
  if (kind == FileKind::folder) return refused(Kind::folder, "it is a folder");
  return refused(Kind::not_regular,
                 fmt::format("it is {}, not a regular file", file_kind_words(kind)));
}

using Prepared = Result<PreparedOutput, NamedOutputError>;

// What is at the name refused by the rule of a folder another account may write: a folder, or
// another account's regular file; none when the new file may take the name.
std::optional<NamedOutputError> refused_at_name(const std::optional<FoundAtName>& found,
                                                const FileUse& use) {
  if (!found) return std::nullopt;
  const FileStatus& status = found->status;
  if (status.kind == FileKind::folder) return refused_kind(FileKind::folder).error();
  if (status.kind == FileKind::regular && !owner_passes(status.owner, use.owner)) {
    return refused(Kind::another_account,
                   fmt::format("it belongs to another user ({}), in a folder others may write",
                               account_words(status.owner)))
        .error();
  }
  return std::nullopt;
}

}  // namespace

struct PreparedOutputMaker {
  // The new file of this run beside the name (those an ended run left there removed first).
  // Nothing at the name is opened or followed.
  static Prepared beside(Folder folder, const Name& name, const FileUse& use,
                         const NewFileAccess& access) {
    const std::string prefix = "." + name.text() + ".";
    folder.remove_temporaries_of_ended_runs(prefix, kPartSuffix);
    auto made = detail::make_new_file_beside(folder, prefix, kPartSuffix, use, access);
    if (!made) return std::move(made).error();
    return PreparedOutput(std::move(folder), name, std::move(*made), use);
  }
};

PreparedOutput::PreparedOutput(PreparedOutput&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      made_(std::move(other.made_)),
      use_(other.use_) {
  other.made_.reset();
}

PreparedOutput::~PreparedOutput() {
  if (made_) (void)folder_.remove(made_->name);
}

// The bytes go to the new file, which is synced and moved onto the name: a reader, or a run
// killed midway, finds the old file or the new one whole.
Result<Unit, NamedOutputError> PreparedOutput::finish(std::string_view bytes) {
  if (!made_) return refused(Kind::refused, "it was written already");
  const auto failed = [&](Written why) {
    (void)folder_.remove(made_->name);
    made_.reset();
    return why;
  };
  if (bytes.size() > use_->bound) {
    return failed(refused(Kind::refused, fmt::format("{} bytes are more than the {} of {}",
                                                     bytes.size(), use_->bound, use_->purpose)));
  }
  if (auto written = made_->file.write(bytes); !written) return failed(failure(written.error()));
  if (auto synced = made_->file.sync(); !synced) return failed(failure(synced.error()));
  if (auto closed = made_->file.close(); !closed) return failed(failure(closed.error()));
  // What came to the name since it was judged is judged again before it is replaced.
  auto found = detail::found_at_name(folder_, name_);
  if (!found) return failed(std::move(found).error());
  if (auto refusal = refused_at_name(*found, *use_)) return failed(std::move(*refusal));
  // Only a synced folder keeps the new name after a power loss: until then it is not saved.
  auto moved = folder_.rename(made_->name, name_, OnNameHeld::replace);
  if (!moved) {
    const RenameError& error = moved.error();
    if (error.renamed) {
      made_.reset();
      return failure(
          with_context("the new file is in place but its folder could not be synced, so a power "
                       "loss may undo it",
                       error));
    }
    return failed(system_failure(error.system));
  }
  made_.reset();
  return Unit{};
}

namespace {

// In a folder another account may write: a link or a FIFO at the name is replaced, never
// followed or opened; another account's file there is refused.
Prepared prepare_in_shared_folder(Folder folder, const Name& name, const FileUse& use) {
  auto found = detail::found_at_name(folder, name);
  if (!found) return std::move(found).error();
  if (auto refusal = refused_at_name(*found, use)) return std::move(*refusal);
  NewFileAccess access{NewFileAccess::Kind::of_the_use, {}};
  if (*found && (*found)->status.kind == FileKind::regular) {
    access = NewFileAccess{NewFileAccess::Kind::kept, (*found)->kept};
  }
  return PreparedOutputMaker::beside(std::move(folder), name, use, access);
}

// In a folder of the user's own, at a name that is no link: the user's own file is replaced
// keeping its access; a missing one is made as the user's files are, within what the use allows.
Prepared prepare_in_own_folder(Folder folder, const Name& name, const FileUse& use,
                               const std::optional<FoundAtName>& found,
                               NewFileAccess::Kind made_as) {
  if (!found) {
    return PreparedOutputMaker::beside(std::move(folder), name, use, NewFileAccess{made_as, {}});
  }
  const FileStatus& status = found->status;
  if (status.kind != FileKind::regular) return refused_kind(status.kind).error();
  if (auto refusal = owner_refusal(status.owner, use.owner)) {
    return refused(Kind::another_account, "it " + *refusal).error();
  }
  return PreparedOutputMaker::beside(std::move(folder), name, use,
                                     NewFileAccess{NewFileAccess::Kind::kept, found->kept});
}

// Where the link at the name leads, as one more hop of the chain.
Result<std::filesystem::path, NamedOutputError> next_hop(detail::LinkHops& hops,
                                                         const Folder& folder,
                                                         const std::filesystem::path& parent,
                                                         const Name& name) {
  auto to = hops.next(NativeAccess::handle(folder), name.text());
  if (to) return detail::link_destination(parent, *to);
  switch (to.error().kind) {
    case detail::LinkStop::Kind::too_many:
      return refused(Kind::refused, "it is a chain of too many links").error();
    case detail::LinkStop::Kind::too_long:
      return refused(Kind::refused, "its link is too long to follow").error();
    case detail::LinkStop::Kind::not_read:
      return system_failure(to.error().error).error();
    case detail::LinkStop::Kind::not_followed_here:
      break;
  }
  return refused(Kind::refused, "it is a symbolic link, which is not followed").error();
}

// The folder that holds the name, reached as open_named_file reaches it: a link in the folder part
// is followed only from the user's own folders.
Result<detail::WalkedFolder, NamedOutputError> holding_folder(const std::filesystem::path& parent,
                                                              const FolderUse& use) {
  auto walked = detail::walk_to_folder(parent, use, detail::LastLink::followed_in_own_folders);
  if (walked) return std::move(*walked);
  detail::WalkError& why = walked.error();
  if (why.system_error != 0) {
    return system_failure(SystemError(why.system_error, std::system_category())).error();
  }
  return NamedOutputError{
      Kind::refused, {}, make_error(why.error.full_text() + "; nothing was written")};
}

Prepared prepare_at(const std::filesystem::path& path, const FileUse& use, detail::LinkHops& hops) {
  auto place = detail::named_place(path);
  if (!place) return refused(Kind::refused, "it names no file").error();
  auto walked = holding_folder(place->folder, uses::kUserNamedFolder);
  if (!walked) return std::move(walked).error();
  const Name& name = place->name;
  if (!walked->only_mine) return prepare_in_shared_folder(std::move(walked->folder), name, use);

  auto found = detail::found_at_name(walked->folder, name);
  if (!found) return std::move(found).error();
  if (*found && (*found)->status.kind == FileKind::link) {
    if (use.links != FileLinks::followed_in_own_folders) {
      return refused(Kind::refused, "it is a symbolic link, which is not followed").error();
    }
    auto to = next_hop(hops, walked->folder, place->folder, name);
    if (!to) return std::move(to).error();
    return prepare_at(*to, use, hops);
  }
  return prepare_in_own_folder(std::move(walked->folder), name, use, *found,
                               NewFileAccess::Kind::as_the_users_files_within_use);
}

// A file of the user's own settings: every folder on the way only the user's to change, else
// refused; a link (at the name or on the way) followed there, each hop judged again.
Prepared prepare_kept_at(const std::filesystem::path& path, const FolderUse& folder_use,
                         const FileUse& use, detail::LinkHops& hops) {
  auto place = detail::named_place(path);
  if (!place) return refused(Kind::refused, "it names no file").error();
  auto walked = holding_folder(place->folder, folder_use);
  if (!walked) return std::move(walked).error();
  const Name& name = place->name;
  if (!walked->only_mine) {
    return refused(Kind::another_account,
                   fmt::format("{} is in a folder another account may change{}, so what is "
                               "kept there is not the user's own",
                               path_utf8(place->folder),
                               walked->loose ? walked->loose->note : std::string()))
        .error();
  }
  auto found = detail::found_at_name(walked->folder, name);
  if (!found) return std::move(found).error();
  if (*found && (*found)->status.kind == FileKind::link) {
    auto to = next_hop(hops, walked->folder, place->folder, name);
    if (!to) return std::move(to).error();
    return prepare_kept_at(*to, folder_use, use, hops);
  }
  return prepare_in_own_folder(std::move(walked->folder), name, use, *found,
                               NewFileAccess::Kind::of_the_use);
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

Result<PreparedOutput, NamedOutputError> prepare_named_output(const std::filesystem::path& path,
                                                              const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) return whole_and_bounded({}, use).error();
  if (auto refusal = named_path_form_refusal(path_utf8(path), this_systems_path_forms())) {
    return refused(Kind::refused, std::move(*refusal)).error();
  }
  detail::LinkHops hops;
  return prepare_at(path, use, hops);
}

Result<Unit, NamedOutputError> write_named_output(const std::filesystem::path& path,
                                                  std::string_view bytes, const FileUse& use) {
  if (use.opening != FileOpening::replace_whole) return whole_and_bounded(bytes, use);
  if (auto refusal = named_path_form_refusal(path_utf8(path), this_systems_path_forms())) {
    return refused(Kind::refused, std::move(*refusal));
  }
  if (auto checked = whole_and_bounded(bytes, use); !checked) return checked;
  detail::LinkHops hops;
  auto prepared = prepare_at(path, use, hops);
  if (!prepared) return std::move(prepared).error();
  return prepared->finish(bytes);
}

Result<Unit, NamedOutputError> replace_kept_file(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 const FolderUse& folder_use, const FileUse& use) {
  if (auto checked = whole_and_bounded(bytes, use); !checked) return checked;
  detail::LinkHops hops;
  auto prepared = prepare_kept_at(path, folder_use, use, hops);
  if (!prepared) return std::move(prepared).error();
  return prepared->finish(bytes);
}

}  // namespace korvel::files
