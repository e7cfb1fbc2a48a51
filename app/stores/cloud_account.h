#pragma once

// The cloud account file ("cloud-account.json", beside the profiles): the account's token, this
// installation's id and a sign-in under way. The token and the sign-in's code verifier are
// sealed at rest with a key of this machine's user, kept in the user's keyring when one answers,
// else in an owner-only key file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "platform/keyring/keyring.h"
#include "protocol/app_files.h"

namespace korvel::app {

using proto::AccountFile;
using proto::PendingOAuth;

struct CloudAccountStore {
  std::filesystem::path file;
  std::filesystem::path key_file;
  std::shared_ptr<const platform::Keyring> keyring;  // none: the key file only

  // The file at `account_file`, its key in the session's keyring or else in the product's data
  // folder (beside the file when there is none).
  static CloudAccountStore at(const std::filesystem::path& account_file);

  // An empty account when the file does not exist. Errors: "cannot read {}: {}",
  // "cloud account file {} is unreadable: {}".
  Result<AccountFile> read() const;
  // As read, but a file whose content does not decode is moved aside
  // ("{file}.unreadable-{seconds}") and an empty account returned. A keyring that does not
  // answer, or a file or key file that cannot be opened or read, is an error, and the file is
  // kept.
  Result<AccountFile> read_recovering() const;
  Status<> write(const AccountFile& account) const;

 private:
  Result<AccountFile> read(bool& keep_file) const;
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
