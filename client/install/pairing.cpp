#include "client/install/pairing.h"

#include <nettle/pbkdf2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "core/files/os_error.h"
#include "core/files/text_file.h"
#include "core/result/result_try.h"
#include "core/text/base64.h"
#include "identity/client_auth.h"

namespace korvel::install {

namespace {

Status<> fill_random(std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::getrandom(bytes + done, count - done, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return Error{"system random number generator failed"};
    }
    done += static_cast<std::size_t>(got);
  }
  return Unit{};
}

// The account that ran pkexec or sudo, when this process is root because of it: the desktop
// installs a system node through pkexec with a code file of the user's.
std::optional<uid_t> elevating_account() {
  if (::geteuid() != 0) return std::nullopt;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view text(value);
    uid_t uid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (error == std::errc() && end == text.data() + text.size()) return uid;
  }
  return std::nullopt;
}

// Whoever may write the code file chooses the node's pairing secret: the file and its folder
// must be this account's (or root's, or the account that elevated it), writable by nobody else,
// and the file itself no symbolic link. Nothing is read, deleted or written otherwise.
Status<> check_code_file_owner(const std::filesystem::path& path) {
  const auto refuse = [&](const std::filesystem::path& what, const struct stat& info,
                          std::string_view kind) -> Status<> {
    const uid_t me = ::geteuid();
    const std::optional<uid_t> elevating = elevating_account();
    if (info.st_uid != me && info.st_uid != 0 && info.st_uid != elevating) {
      return Error{"reading the pairing code from " + path.string(),
                   fmt::format("the {} {} belongs to another user (uid {}), so that user could "
                               "have chosen the pairing code; nothing was written",
                               kind, what.string(), info.st_uid)};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return Error{"reading the pairing code from " + path.string(),
                   fmt::format("the {} {} is writable by group or others, so another user could "
                               "have chosen the pairing code; nothing was written",
                               kind, what.string())};
    }
    return Unit{};
  };
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    return Error{"reading the pairing code from " + path.string(),
                 folder.string() + ": " + files::os_error_text(errno)};
  }
  KORVEL_TRY(refuse(folder, info, "folder"));
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Unit{};  // the read names it missing
    return Error{"reading the pairing code from " + path.string(), files::os_error_text(errno)};
  }
  if (S_ISLNK(info.st_mode)) {
    return Error{"reading the pairing code from " + path.string(),
                 "it is a symbolic link, which is not followed: whoever may change the link could "
                 "have chosen the pairing code; nothing was written"};
  }
  return refuse(path, info, "file");
}

}  // namespace

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> generate_node_token() {
  std::array<std::uint8_t, 32> bytes{};
  KORVEL_TRY(fill_random(bytes.data(), bytes.size()));
  std::string token;
  for (std::uint8_t b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

std::string format_pairing_code(std::string_view normalized) {
  return client_auth::format_pairing_code(normalized);
}

Result<std::string> generate_pairing_code() {
  return client_auth::generate_pairing_code();
}

Result<PairingVerifier> make_pairing_verifier(PairingKind kind, std::string_view secret,
                                              std::int64_t created_at) {
  KORVEL_ASSIGN_OR_RETURN(const std::string normalized,
                          kind == PairingKind::custom
                              ? client_auth::validate_custom_pairing_password(secret)
                              : client_auth::normalize_pairing_code(secret));
  PairingVerifier verifier;
  KORVEL_TRY(fill_random(verifier.salt.data(), verifier.salt.size()));
  ::pbkdf2_hmac_sha256(normalized.size(), reinterpret_cast<const std::uint8_t*>(normalized.data()),
                       kPairingIterations, verifier.salt.size(), verifier.salt.data(),
                       verifier.verifier.size(), verifier.verifier.data());
  verifier.kind = kind;
  verifier.created_at = created_at;
  return verifier;
}

Result<PairingVerifier> make_pairing_code_verifier(std::string_view code, std::int64_t now_ms) {
  KORVEL_ASSIGN_OR_RETURN(const std::string normalized, client_auth::normalize_pairing_code(code));
  KORVEL_ASSIGN_OR_RETURN(PairingVerifier verifier,
                          make_pairing_verifier(PairingKind::generated, normalized, now_ms));
  verifier.display_code = format_pairing_code(normalized);
  verifier.expires_at = now_ms + kPairingCodeLifetimeMs;
  verifier.single_use = true;
  return verifier;
}

Result<PairingVerifier> read_pairing_code_file(const std::filesystem::path& path,
                                               std::int64_t now_ms, std::ostream& err) {
  KORVEL_TRY(check_code_file_owner(path));
  // A code file is a line; anything bigger is not one.
  auto text = files::read_utf8_file(path, 4096);
  std::error_code removed;
  if (!text) {
    std::filesystem::remove(path, removed);
    return Error{"reading the pairing code from " + path.string(), text.error().message};
  }
  if (!*text) {
    return Error{"reading the pairing code from " + path.string(),
                 "No such file or directory (os error 2)"};
  }
  // Deleting the path removes a symbolic link itself, never the file it points to.
  if (!std::filesystem::remove(path, removed) || removed) {
    err << "warning: could not delete the pairing code file " << path.string() << ": "
        << (removed ? removed.message() : std::string("it is gone already")) << "\n";
  }
  std::string_view code = **text;
  while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front())))
    code.remove_prefix(1);
  while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back())))
    code.remove_suffix(1);
  auto verifier = make_pairing_code_verifier(code, now_ms);
  if (!verifier) return with_context("the pairing code in " + path.string(), verifier.error());
  verifier->from_file = true;
  return verifier;
}

std::string pairing_section_toml(const PairingVerifier& verifier) {
  std::string out = "[pairing]\n";
  out += "verifier = \"" + base64_encode(verifier.verifier) + "\"\n";
  out += "salt = \"" + base64_encode(verifier.salt) + "\"\n";
  out += fmt::format("iterations = {}\n", kPairingIterations);
  out += verifier.kind == PairingKind::generated ? "kind = \"generated\"\n" : "kind = \"custom\"\n";
  out += fmt::format("created_at = {}\n", verifier.created_at);
  if (verifier.expires_at) out += fmt::format("expires_at = {}\n", *verifier.expires_at);
  out += verifier.single_use ? "single_use = true\n" : "single_use = false\n";
  out += "weak = false\n";
  return out;
}

}  // namespace korvel::install
