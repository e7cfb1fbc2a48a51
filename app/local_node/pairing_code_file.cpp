#include "app/local_node/pairing_code_file.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "app/log/app_log.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/path_text.h"
#include "core/private_temp.h"
#include "core/result/result_try.h"
#include "identity/client_auth.h"

namespace korvel::app {

namespace {
constexpr std::string_view kSetupPrefix = "korvel-setup";
// How long a pairing code stays good for a pairing: a folder of an earlier release's form older
// than that holds a code of no use to anyone.
constexpr std::chrono::hours kCodeLifetime{24};
}  // namespace

Result<PairingCodeFile> PairingCodeFile::create(AppLog& log) {
  auto code = client_auth::generate_pairing_code();
  if (!code) {
    return make_error(fmt::format("Could not create a pairing code: {}", code.error().full_text()));
  }
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // A killed run's folder holds a code still good for a pairing: it goes before this one's is made.
  remove_private_temp_dirs_of_ended_runs(base, kSetupPrefix);
  // An earlier release named its folder by a UUID alone and left it when killed: those of this
  // account holding only a code that is no longer good go too.
  remove_aged_private_temp_dirs(base, kSetupPrefix, "pairing-code", kCodeLifetime);
  KORVEL_ASSIGN_OR_RETURN(auto dir, create_run_private_temp_dir(base, kSetupPrefix));
  PairingCodeFile record(std::move(*code), std::move(dir), log);
  const auto failed = [&](const Error& cause) {
    return make_error(
        fmt::format("Could not write {}: {}", files::path_utf8(record.file_), cause.full_text()));
  };
  auto folder = files::Folder::open(record.dir_, files::uses::kPrivateTempFolder);
  if (!folder) return failed(folder.error());
  auto name = files::Name::of(files::path_utf8(record.file_.filename()));
  if (!name) return failed(name.error());
  auto file = folder->open_file(*name, files::uses::kPairingCodeHandedOn);
  if (!file) return failed(file.error());
  if (auto written = file->write(record.code_); !written) return failed(written.error());
  if (auto closed = file->close(); !closed) return failed(closed.error());
  auto error_name = files::Name::of(files::path_utf8(record.error_file_.filename()));
  if (!error_name) return failed(error_name.error());
  auto error_file = folder->open_file(*error_name, files::uses::kInstallerErrorHandedOn);
  if (!error_file) {
    return make_error(fmt::format("Could not write {}: {}", files::path_utf8(record.error_file_),
                                  error_file.error().full_text()));
  }
  if (auto closed = error_file->close(); !closed) {
    return make_error(fmt::format("Could not write {}: {}", files::path_utf8(record.error_file_),
                                  closed.error().full_text()));
  }
  return record;
}

PairingCodeFile::PairingCodeFile(std::string code, std::filesystem::path dir, AppLog& log)
    : code_(std::move(code)),
      dir_(std::move(dir)),
      file_(dir_ / "pairing-code"),
      error_file_(dir_ / "installer-error"),
      log_(&log) {}

Result<std::string> PairingCodeFile::installer_report() const {
  auto folder = files::Folder::open(dir_, files::uses::kPrivateTempFolder);
  if (!folder) return std::move(folder).error();
  KORVEL_ASSIGN_OR_RETURN(auto name, files::Name::of(files::path_utf8(error_file_.filename())));
  KORVEL_ASSIGN_OR_RETURN(auto file, folder->open_file(name, files::uses::kInstallerErrorReadBack));
  return file.read_window(0, files::uses::kInstallerErrorReadBack.bound);
}

PairingCodeFile::PairingCodeFile(PairingCodeFile&& other) noexcept
    : code_(std::move(other.code_)),
      dir_(std::exchange(other.dir_, {})),
      file_(std::move(other.file_)),
      error_file_(std::move(other.error_file_)),
      log_(other.log_) {}

PairingCodeFile::~PairingCodeFile() {
  if (dir_.empty()) return;
  if (auto removed = files::remove_folder_and_files(dir_, files::uses::kPrivateTempFolder);
      !removed) {
    log_->log(LogLevel::warn, "korvel_app_lib::commands::local_node",
              "could not remove the set-up folder",
              {{"error", removed.error().full_text()}, {"dir", files::path_utf8(dir_)}});
  }
}

}  // namespace korvel::app
