#include "client/install/error_file.h"

#include <fmt/format.h>

#include "core/files/account.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "platform/accounts.h"

namespace korvel::install {

namespace {

// The caller that made the file runs as this account, or elevated it to this one.
bool callers_own(const files::AccountId& owner) {
  return files::owner_passes(owner, files::OwnerRule::this_account_or_root) ||
         owner == platform::elevating_account();
}

// Whether `status` is what the caller made for this report: its own, written by nobody else.
std::optional<std::string> refusal_of(const files::FileStatus& status, std::string_view kind,
                                      const std::filesystem::path& what) {
  if (!callers_own(status.owner)) {
    return fmt::format("the {} {} belongs to another user ({})", kind, files::path_utf8(what),
                       files::account_words(status.owner));
  }
  if (status.others_may_write) {
    return fmt::format("the {} {} is writable by group or others", kind, files::path_utf8(what));
  }
  return std::nullopt;
}

}  // namespace

Status<> write_error_file(const std::filesystem::path& path, std::string_view report) {
  const std::string context = "writing the error report to " + files::path_utf8(path);
  const auto refused = [&](std::string cause) {
    return Error{context, std::move(cause) + "; nothing was written"};
  };
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto name = files::Name::of(files::path_utf8(path.filename()));
  if (!name) return refused(name.error().message);
  auto folder = files::Folder::open(folder_path, files::uses::kPairingCodeFolder);
  if (!folder) return refused(folder.error().message);
  if (auto refusal = refusal_of(folder->status(), "folder", folder_path)) return refused(*refusal);
  auto found = folder->status_of(*name);
  if (!found) return refused(found.error().message);
  if (!*found) return refused("it is not there: only a file its caller made is written");
  if ((*found)->kind == files::FileKind::link) {
    return refused("it is a symbolic link, which is not followed");
  }
  if ((*found)->kind != files::FileKind::regular) return refused("it is not a regular file");
  // Opened only once it is known to be there, so that the opening makes nothing; what was opened
  // is what was looked at (nobody else may change the folder), and its own status is the one
  // that counts.
  auto file = folder->open_file(*name, files::uses::kInstallerErrorWritten);
  if (!file) return refused(file.error().message);
  if (file->status().identity != (*found)->identity) {
    return refused("it was replaced while it was opened");
  }
  if (auto refusal = refusal_of(file->status(), "file", path)) return refused(*refusal);
  if (file->status().size != 0) return refused("it is not empty: only a fresh file is written");
  const auto bound = static_cast<std::size_t>(files::uses::kInstallerErrorWritten.bound);
  if (auto written = file->write(report.substr(0, bound)); !written) {
    return with_context(context, written.error());
  }
  if (auto closed = file->close(); !closed) return with_context(context, closed.error());
  return Unit{};
}

}  // namespace korvel::install
