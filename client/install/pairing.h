#pragma once

// The pairing secret as the installer writes it: never the code or password itself, only a
// PBKDF2-HMAC-SHA256 verifier of it with its salt.

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "client/install/handed_file.h"
#include "core/files/folder.h"
#include "core/files/open_file.h"
#include "core/files/path_name.h"
#include "core/result/result.h"

namespace korvel::install {

inline constexpr std::uint32_t kPairingIterations = 600'000;
inline constexpr std::int64_t kPairingCodeLifetimeMs = 86'400'000;

enum class PairingKind { generated, custom };

struct PairingVerifier {
  std::array<std::uint8_t, 32> verifier{};
  std::array<std::uint8_t, 16> salt{};
  PairingKind kind = PairingKind::generated;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;
  bool single_use = false;
  std::optional<std::string> display_code;  // printed, never written to the file
  bool from_file = false;
};

// 32 random bytes as 64 lower-case hex digits.
Result<std::string> generate_node_token();

// 20 characters of the pairing alphabet in four groups of five.
Result<std::string> generate_pairing_code();
std::string format_pairing_code(std::string_view normalized);

// Slow on purpose (600,000 rounds): callers keep it off the event loop.
Result<PairingVerifier> make_pairing_verifier(PairingKind kind, std::string_view secret,
                                              std::int64_t created_at);
Result<PairingVerifier> make_pairing_code_verifier(std::string_view code, std::int64_t now_ms);

// Reads the code and makes its verifier, then deletes the file (a warning on `err` when that
// fails, or when the file is root's and this account is not), so that the code is used once. The
// file is taken as handed_file.h says: a file system of the kernel's own, a file or folder of
// another account's (of any but the account that raised this program to root, when one did) or
// one others may write, or a symbolic link, is refused unread and left where it is; a file that
// holds no pairing code is refused and left where it is too.
Result<PairingVerifier> read_pairing_code_file(const std::filesystem::path& path,
                                               std::int64_t now_ms, std::ostream& err);

// A pairing code file judged whole as read_pairing_code_file judges it, its code's verifier made,
// and held open, not yet removed: a command judges the files handed to it before it makes
// anything, so that a refusal leaves nothing made, and takes the code once the change it is for is
// sure of its turn.
class HandedPairingCode {
 public:
  HandedPairingCode(HandedPairingCode&&) noexcept = default;
  HandedPairingCode& operator=(HandedPairingCode&&) noexcept = default;

  // The code's verifier, the file removed (a warning on `err` when that fails, or when the file
  // is not this run's to remove), so that the code is used once.
  PairingVerifier take(std::ostream& err) &&;

 private:
  friend Result<HandedPairingCode> judge_pairing_code_file(const std::filesystem::path& path,
                                                           std::int64_t now_ms);
  HandedPairingCode(std::filesystem::path path, files::Folder folder, files::Name name,
                    files::OpenFile file, HandedFileOwner owner_rule, PairingVerifier verifier)
      : path_(std::move(path)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        file_(std::move(file)),
        owner_rule_(std::move(owner_rule)),
        verifier_(std::move(verifier)) {}

  std::filesystem::path path_;
  files::Folder folder_;
  files::Name name_;
  files::OpenFile file_;
  HandedFileOwner owner_rule_;
  PairingVerifier verifier_;
};

// The file at `path` judged, nothing removed; refused as read_pairing_code_file refuses it.
Result<HandedPairingCode> judge_pairing_code_file(const std::filesystem::path& path,
                                                  std::int64_t now_ms);

// The "[pairing]" table, header line included.
std::string pairing_section_toml(const PairingVerifier& verifier);

std::int64_t unix_millis_now();

}  // namespace korvel::install
