#include "app/local_node/pairing_code_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "app/log/app_log.h"
#include "core/private_temp.h"
#include "core/result/result_try.h"
#include "identity/client_auth.h"

namespace korvel::app {

Result<PairingCodeFile> PairingCodeFile::create(AppLog& log) {
  auto code = client_auth::generate_pairing_code();
  if (!code) {
    return make_error(fmt::format("Could not create a pairing code: {}", code.error().full_text()));
  }
  std::error_code ec;
  KORVEL_ASSIGN_OR_RETURN(
      auto dir, create_private_temp_dir(std::filesystem::temp_directory_path(ec), "korvel-setup"));
  PairingCodeFile record(std::move(*code), std::move(dir), log);
  const int fd = ::open(record.file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  int error = written ? 0 : errno;
  if (written) {
    const std::string& text = record.code_;
    written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written) error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
  }
  if (!written) {
    return make_error(
        fmt::format("Could not write {}: {}", record.file_.string(), std::strerror(error)));
  }
  return record;
}

PairingCodeFile::PairingCodeFile(std::string code, std::filesystem::path dir, AppLog& log)
    : code_(std::move(code)), dir_(std::move(dir)), file_(dir_ / "pairing-code"), log_(&log) {}

PairingCodeFile::PairingCodeFile(PairingCodeFile&& other) noexcept
    : code_(std::move(other.code_)),
      dir_(std::exchange(other.dir_, {})),
      file_(std::move(other.file_)),
      log_(other.log_) {}

PairingCodeFile::~PairingCodeFile() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (ec) {
    log_->log(LogLevel::warn, "korvel_app_lib::commands::local_node",
              "could not remove the set-up folder",
              {{"error", ec.message()}, {"dir", dir_.string()}});
  }
}

}  // namespace korvel::app
