#pragma once

// The cloud account file ("cloud-account.json", beside the profiles, owner-only as they are): the
// account's token, this installation's id and a sign-in under way. The token and the sign-in's
// code verifier are sealed at rest with a key of this machine's user, kept in the user's keyring
// when one answers, else in an owner-only key file.
//
// The keyring is where the key lives, so a keyring that cannot be reached (no session bus), does
// not answer or fails is an open error, as a file that cannot be read is: the command fails in
// words, and the account file and the key file are kept as they are. Only content that was read
// and does not decode is damage. Every keyring call is waited for in the caller's scope.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "platform/keyring/keyring.h"
#include "protocol/app_files.h"

namespace korvel::app {

using proto::AccountFile;
using proto::PendingOAuth;

// Why an account file that holds sealed secrets is kept though this run cannot open them, in the
// words of this system's store of secrets ("sealed with a key this session's keyring does not
// hold" on Linux).
std::string foreign_key_text();
// What the user can do then, after the answer's words.
std::string foreign_key_advice();

// What a read_recovering does with a file sealed with a key this session does not hold.
enum class ForeignKey {
  keep,       // it is kept and the read fails in words (a new sign-in, a first write)
  set_aside,  // the user chose to leave it (a sign-out): it is moved aside as damage is
};

struct CloudAccountStore {
  std::filesystem::path file;
  std::filesystem::path key_file;
  platform::Keyring& keyring;

  // The file at `account_file`, its key in `keyring` or else in the product's data folder
  // (beside the file when there is none).
  static CloudAccountStore at(const std::filesystem::path& account_file,
                              platform::Keyring& keyring);

  // An empty account when the file does not exist. Errors: "cannot read {}: {}",
  // "cloud account file {} is unreadable: {}", "cloud account file {} is kept as it is: sealed
  // with a key this session's keyring does not hold" (its secrets sealed with a key another
  // session's keyring holds; foreign_key_text() in this system's words), or the scope's text
  // once it has ended.
  Result<AccountFile> read(WaitScope& scope) const;
  // As read, but a file whose content does not decode is moved aside
  // ("{file}.unreadable-{seconds}") and an empty account returned. A keyring that cannot be
  // reached, does not answer or fails, or a file or key file that cannot be opened or read, is an
  // error, and the file is kept; so is a file sealed with a key this session does not hold,
  // unless `foreign` says the user chose to leave it.
  Result<AccountFile> read_recovering(WaitScope& scope,
                                      ForeignKey foreign = ForeignKey::keep) const;
  // Seals the secrets with the key that sealed the file's, or a new one when there is none: a
  // new key is never made while the keyring that may hold the file's key cannot be asked.
  Status<> write(const AccountFile& account, WaitScope& scope) const;

 private:
  enum class ReadFailure {
    damaged,      // content that does not decode: moved aside on a recovering read
    not_read,     // the file, the key file or the keyring could not be read or asked: kept
    foreign_key,  // well-formed secrets this session's key does not open: kept
  };
  Result<AccountFile> read(ReadFailure& failure, WaitScope& scope) const;
  // Whether the file there now holds sealed secrets (none when it does not decode).
  Result<bool> holds_sealed_secrets() const;
};

// The account's text as the file holds it, with the secrets sealed by `key`.
std::string account_file_text(AccountFile account, const std::array<std::uint8_t, 32>& key);

// "https://..." always; "http://" only to a loopback host. Error names the address.
Status<> check_cloud_url(std::string_view url);
// KORVEL_CLOUD_URL (or OLMET_CLOUD_URL) when set, else the account service's own origin.
std::string cloud_service_base_url();
// "Korvel/1.15.71 (windows-x86_64)".
std::string cloud_user_agent();

}  // namespace korvel::app
