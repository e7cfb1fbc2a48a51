// The walk to a folder on Windows: each component opened beneath the folder before it, a reparse
// point (a symbolic link, a junction, a mount point) never gone through. Windows has no sticky
// folder, so a folder on the way that another account may write is loose wherever it is.

#include <fmt/format.h>

#include <deque>
#include <optional>
#include <vector>

#include "core/files/file_status_windows.h"
#include "core/files/folder_rules.h"
#include "core/files/folder_writers.h"
#include "core/files/named_path_forms.h"
#include "core/files/native_access.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"

namespace korvel::files::detail {

namespace {

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

struct Step {
  UniqueFd handle;
  FileStatus status;
  std::filesystem::path at;
};

const Step* first_loose(const std::vector<Step>& way) {
  for (const Step& step : way) {
    if (!owner_passes(step.status.owner, OwnerRule::this_account_or_root)) return &step;
    if (others_may_write_folder(step.status)) return &step;
  }
  return nullptr;
}

MadeAccess made_access(FolderKind kind, bool asked_for) {
  if (!asked_for || kind == FolderKind::programs_shared) return MadeAccess::others_read_and_run;
  return is_programs_own(kind) || kind == FolderKind::runtime ? MadeAccess::owner_only
                                                              : MadeAccess::others_read_and_run;
}

}  // namespace

Result<WalkedFolder, WalkError> walk_to_folder(const std::filesystem::path& path,
                                               const FolderUse& use, LastLink) {
  using Walked = Result<WalkedFolder, WalkError>;
  const auto refusal = [&](const std::filesystem::path& at, Error words) {
    return Walked(WalkError{0, at, std::move(words)});
  };
  const auto system_failure = [&](const std::filesystem::path& at, const SystemError& error) {
    return Walked(
        WalkError{error.value(), at, make_error(path_utf8(path) + ": " + os_error_text(error))});
  };
  if (path.empty()) return system_failure(path, system_error_of_code(ERROR_PATH_NOT_FOUND));
  // Its root is opened in the long form, where "/" separates nothing and a second long prefix is
  // no name: the path is walked in its plain drive form.
  const std::filesystem::path plain = plain_drive_path(path, PathForms::windows);
  std::error_code ec;
  const std::filesystem::path whole =
      plain.is_absolute() ? plain : std::filesystem::absolute(plain, ec);
  if (ec)
    return Walked(WalkError{ec.value(), path, make_error(path_utf8(path) + ": " + ec.message())});

  std::vector<Step> way;
  const std::filesystem::path root = whole.root_path();
  auto root_handle = open_path(L"\\\\?\\" + root.wstring(), kFolderAccess);
  if (!root_handle) return system_failure(root, root_handle.error());
  auto root_status = status_of_handle(win_handle_of(*root_handle));
  if (!root_status) return refusal(root, std::move(root_status).error());
  way.push_back(Step{std::move(*root_handle), *root_status, root});
  std::deque<std::wstring> rest;
  for (const auto& part : whole.relative_path()) {
    if (!part.empty()) rest.push_back(part.wstring());
  }
  while (!rest.empty()) {
    const std::wstring part = std::move(rest.front());
    rest.pop_front();
    if (part == L".") continue;
    if (part == L"..") {
      if (way.size() > 1) way.pop_back();
      continue;
    }
    const Step& here = way.back();
    const std::filesystem::path at = here.at / part;
    Beneath how;
    how.access = kFolderAccess;
    auto opened = open_beneath(win_handle_of(here.handle), part, how);
    if (!opened && opened.error() == SystemCondition::not_found &&
        use.missing == FolderMissing::made) {
      if (const Step* loose = first_loose(way); use.kind != FolderKind::user_named && loose) {
        return refusal(at, Error{"creating " + path_utf8(path),
                                 path_utf8(loose->at) + " is a folder another account may change"});
      }
      const MadeAccess access = made_access(use.kind, rest.empty());
      const MadeSecurity security(access);
      if (!security.made(access)) {
        return refusal(at, Error{"creating " + path_utf8(path), "its access could not be set"});
      }
      Beneath make = how;
      make.disposition = FILE_OPEN_IF;
      make.options = FILE_DIRECTORY_FILE;
      make.security = security.descriptor();
      opened = open_beneath(win_handle_of(here.handle), part, make);
    }
    if (!opened) return system_failure(at, opened.error());
    auto status = status_of_handle(win_handle_of(*opened));
    if (!status) return refusal(at, Error{path_utf8(path), status.error().message});
    if (status->kind == FileKind::link) {
      // No reparse point is gone through on Windows: what one leads to is not checked here.
      return refusal(
          at, path_utf8(rest.empty() ? path : at) + " is a symbolic link, which is not followed");
    }
    if (status->kind != FileKind::folder) {
      auto refused = refusal(at, path_utf8(rest.empty() ? path : at) + " is not a folder");
      refused.error().above_is_no_folder = !rest.empty();
      refused.error().no_folder = true;
      return refused;
    }
    way.push_back(Step{std::move(*opened), *status, at});
  }
  Step& reached = way.back();
  if (auto checked = check_folder(reached.status, path, use); !checked) {
    return refusal(path, std::move(checked).error());
  }
  const Step* loose = first_loose(way);
  std::optional<LooseFolder> loose_folder;
  if (loose != nullptr) loose_folder = LooseFolder{loose->at, loose->status.owner};
  const FileStatus status = reached.status;
  std::filesystem::path resolved = reached.at;
  return WalkedFolder{NativeAccess::folder(std::move(reached.handle), status, path, use),
                      loose == nullptr, std::move(loose_folder), std::move(resolved)};
}

}  // namespace korvel::files::detail
