/*
 * Writes one report into a file that already exists, after a chain of checks that each end the
 * call with an Error. The folder is opened and judged first, the name is then looked up through
 * that open folder, and the opened file is judged again by its own status before the write. The
 * order matters: what is learned about the name holds only once nobody else may change the folder.
 * One HandedFileOwner, made at the start, judges both owners.
 */
#include "client/install/error_file.h"

#include <fmt/format.h>

#include "client/install/handed_file.h"
#include "core/files/account.h"
#include "core/files/file_systems.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/path_text.h"

namespace korvel::install {

namespace {

// Whether the owner is the one the run takes handed files of; `kind` and `what` name it.
std::optional<std::string> owner_refusal(const HandedFileOwner& owner_rule,
                                         const files::AccountId& owner, std::string_view kind,
                                         const std::filesystem::path& what) {
  // An empty result means the owner passes. Only `not_the_raisers` has words of its own in the
  // rule; `another_user` leaves the switch for the general sentence below.
  switch (owner_rule.judge(owner)) {
    case HandedFileOwner::Verdict::passes:
      return std::nullopt;
    case HandedFileOwner::Verdict::not_the_raisers:
      return owner_rule.not_the_raisers_words(kind, what, owner);
    case HandedFileOwner::Verdict::another_user:
      break;
  }
  return fmt::format("the {} {} belongs to another user ({})", kind, files::path_utf8(what),
                     files::account_words(owner));
}

std::string others_write_words(std::string_view kind, const std::filesystem::path& what) {
  return fmt::format("the {} {} is writable by group or others", kind, files::path_utf8(what));
}

}  // namespace

Status<> write_error_file(const std::filesystem::path& path, std::string_view report) {
  const std::string context = "writing the error report to " + files::path_utf8(path);
  // For refusals made before the write. A failed write or close does not go through here, since by
  // then "nothing was written" may no longer be true.
  const auto refused = [&](std::string cause) {
    return Error{context, std::move(cause) + "; nothing was written"};
  };
  const HandedFileOwner owner_rule = HandedFileOwner::of_this_run();
  // A bare name such as "report.txt" has no parent path, so the current folder is opened and
  // judged in its place.
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // From here on the file is reached by this one name inside the open folder; the full path serves
  // only for messages.
  auto name = files::Name::of(files::path_utf8(path.filename()));
  if (!name) return refused(name.error().message);
  auto folder = files::Folder::open(folder_path, files::uses::kPairingCodeFolder);
  if (!folder) return refused(folder.error().message);
  if (auto kept = files::check_stores_files(*folder, "the folder"); !kept) {
    return refused(kept.error().message);
  }
  if (auto refusal = owner_refusal(owner_rule, folder->status().owner, "folder", folder_path)) {
    return refused(*refusal);
  }
  if (files::others_may_write_folder(folder->status())) {
    return refused(others_write_words("folder", folder_path));
  }
  // Two answers in one: an error when the look itself failed, and an empty value when no entry has
  // that name.
  auto found = folder->status_of(*name);
  if (!found) return refused(found.error().message);
  if (!*found) return refused("it is not there: only a file its caller made is written");
  if ((*found)->kind == files::FileKind::link) {
    return refused("it is a symbolic link, which is not followed");
  }
  if ((*found)->kind != files::FileKind::regular) return refused("it is not a regular file");
  // Opened only once it is known to be there, so that the opening makes nothing; what was opened
  // is what was looked at (nobody else may change the folder), and its own status is the one
  // that counts: a file of another file system put in its place (a mount over it) included.
  auto file = folder->open_file(*name, files::uses::kInstallerErrorWritten);
  if (!file) return refused(file.error().message);
  // Ties the open file to the entry looked at above: a different identity means the name led to
  // something else by the time it was opened.
  if (file->status().identity != (*found)->identity) {
    return refused("it was replaced while it was opened");
  }
  if (auto kept = files::check_stores_files(*file, "the file"); !kept) {
    return refused(kept.error().message);
  }
  if (auto refusal = owner_refusal(owner_rule, file->status().owner, "file", path)) {
    return refused(*refusal);
  }
  if (file->status().others_may_write) return refused(others_write_words("file", path));
  // Existing content is never overwritten, so a second run given the same file is refused here
  // once the first has written its report.
  if (file->status().size != 0) return refused("it is not empty: only a fresh file is written");
  const auto bound = static_cast<std::size_t>(files::uses::kInstallerErrorWritten.bound);
  if (auto written = file->write(report.substr(0, bound)); !written) {
    return with_context(context, written.error());
  }
  // Some write errors show only at the close, so success is reported after it and not before.
  if (auto closed = file->close(); !closed) return with_context(context, closed.error());
  return Unit{};
}

}  // namespace korvel::install
