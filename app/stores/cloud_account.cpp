#include "app/stores/cloud_account.h"

#include <fmt/format.h>

#include "app/paths/folders.h"
#include "app/waits/keyring_calls.h"
#include "core/build_info.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/os_error.h"
#include "core/files/owner_only_file.h"
#include "core/files/path_text.h"
#include "core/files/set_aside.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/files/store_place.h"
#include "core/product_env.h"
#include "core/secure_random.h"
#include "core/text/base64.h"
#include "platform/keyring/keyring.h"
#include "platform/product_environment.h"
#include "platform/system_words.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/json/pretty_text.h"
#include "release/http/http_client.h"

namespace korvel::app {
namespace {

constexpr std::string_view kSealedPrefix = "sealed:v1:";
constexpr std::string_view kServiceOrigin = "https://account.korvel.dev";

using Key = std::array<std::uint8_t, 32>;

static_assert(files::stores::kCloudAccount.sealing == files::StoreSealing::keyring_else_key_file,
              "the key is looked for in the key file, then in the keyring");

constexpr std::string_view kKeyringLabel = "Korvel cloud account sealing key";

Result<Key> decoded_key(std::string_view text, const std::string& where) {
  auto bytes = base64_decode(text);
  Key key{};
  if (!bytes || bytes->size() != key.size())
    return Error{"the sealing key " + where + " is damaged"};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

platform::KeyringEntry keyring_entry(const CloudAccountStore& store) {
  return {"korvel_app", files::path_utf8(store.key_file)};
}

// Why no key came, when none did.
enum class KeyFailure {
  damaged,        // the key file, or the keyring's entry, holds no key
  key_file_read,  // the key file could not be opened or read: it is left alone
  keyring,        // the keyring could not be reached, did not answer or failed
};

// The key that sealed the file's secrets: the key file when there is one (it is what a keyring
// that did not answer left behind), else the keyring's. None when neither holds one: the keyring
// said so.
Result<std::optional<Key>> stored_key(const CloudAccountStore& store, KeyFailure& failure,
                                      WaitScope& scope) {
  failure = KeyFailure::damaged;
  auto text = files::read_store_text(files::stores::kCloudAccountKey, store.key_file);
  if (!text) {
    if (!text.error().is_content()) failure = KeyFailure::key_file_read;
    return Error{"cannot read " + files::path_utf8(store.key_file), text.error().error.full_text()};
  }
  if (*text) {
    auto key = decoded_key(**text, files::path_utf8(store.key_file));
    if (!key) return std::move(key.error());
    return std::optional<Key>(*key);
  }
  auto found = keyring_find(store.keyring, keyring_entry(store), scope);
  if (!found) {
    failure = KeyFailure::keyring;
    return std::move(found.error());
  }
  if (!*found) return std::optional<Key>{};
  auto key = decoded_key(**found, "in " + std::string(platform::system_words().secret_store));
  if (!key) return std::move(key.error());
  return std::optional<Key>(*key);
}

// The user's sealing key, made on first use: kept in the keyring when it answers, else in the
// owner-only key file. A keyring that could not be asked for a key is not asked to keep one.
Result<Key> new_sealing_key(const CloudAccountStore& store, bool keyring_answered,
                            WaitScope& scope) {
  Key key{};
  crypto::random_bytes(key);
  const std::string text = base64_encode(key);
  if (keyring_answered &&
      keyring_store(store.keyring, keyring_entry(store), kKeyringLabel, text, scope)) {
    return key;
  }
  if (auto ended = scope.end_text()) return Error{*ended};
  auto written = files::write_store_text(files::stores::kCloudAccountKey, store.key_file, text);
  if (!written) return std::move(written.error().error);
  return key;
}

std::string sealed(const Key& key, const std::string& plain) {
  const auto box = crypto::seal(key, plain);
  return std::string(kSealedPrefix) + base64url_encode_unpadded(box);
}

bool holds_sealed_values(const AccountFile& account) {
  return (account.token && account.token->starts_with(kSealedPrefix)) ||
         (account.pending_oauth && account.pending_oauth->code_verifier.starts_with(kSealedPrefix));
}

// A value not in the sealed form is a plain secret of an older file (the file is the user's own).
// `foreign` tells a well-formed value that this session's key does not open (another session's
// keyring holds its key) from one that is damaged.
Result<std::string> opened(const std::optional<Key>& key, const std::string& value, bool& foreign) {
  foreign = false;
  if (value.compare(0, kSealedPrefix.size(), kSealedPrefix) != 0) return value;
  auto box = base64url_decode_unpadded(std::string_view(value).substr(kSealedPrefix.size()));
  if (!box) return Error{"a sealed value is not base64"};
  if (!crypto::is_sealed_box(*box)) return Error{"the sealed value is too short"};
  if (!key) {
    foreign = true;
    return Error{foreign_key_text()};
  }
  auto plain = crypto::unseal(*key, *box);
  if (!plain) {
    // An authenticated box that does not open with the key at hand: sealed with another key.
    foreign = true;
    return Error{foreign_key_text()};
  }
  return plain;
}

}  // namespace

std::string foreign_key_text() {
  return fmt::format("sealed with a key {} does not hold",
                     platform::system_words().secret_store_here);
}

std::string foreign_key_advice() {
  return fmt::format("; sign in from {} holds the key, or sign out here to set the file aside",
                     platform::system_words().secret_store_elsewhere);
}

CloudAccountStore CloudAccountStore::at(const std::filesystem::path& account_file,
                                        platform::Keyring& keyring) {
  auto folders = project_folders();
  const auto key_folder = folders ? folders->data : account_file.parent_path();
  return {account_file, key_folder / "cloud-account.key", keyring};
}

Result<AccountFile> CloudAccountStore::read(WaitScope& scope) const {
  ReadFailure failure = ReadFailure::damaged;
  return read(failure, scope);
}

Result<AccountFile> CloudAccountStore::read(ReadFailure& failure_kind, WaitScope& scope) const {
  failure_kind = ReadFailure::damaged;
  auto text = files::read_store_text(files::stores::kCloudAccount, file);
  if (!text) {
    if (!text.error().is_content()) failure_kind = ReadFailure::not_read;
    return Error{
        fmt::format("cannot read {}: {}", files::path_utf8(file), text.error().error.full_text())};
  }
  if (!*text) return AccountFile{};
  auto account = codec::read_json_text_document<AccountFile>(**text);
  if (!account) {
    return Error{fmt::format("cloud account file {} is unreadable: {}", files::path_utf8(file),
                             account.error().to_string())};
  }
  std::optional<Key> key;
  if (holds_sealed_values(*account)) {
    KeyFailure failure;
    auto stored = stored_key(*this, failure, scope);
    if (!stored) {
      // Neither a keyring that cannot be asked nor a key file not read says the file is damaged.
      if (failure != KeyFailure::damaged) failure_kind = ReadFailure::not_read;
      if (auto ended = scope.end_text()) return Error{*ended};
      return Error{fmt::format("cloud account file {} is unreadable: {}", files::path_utf8(file),
                               stored.error().full_text())};
    }
    key = *stored;
  }
  auto unseal = [&](std::string& value) -> Status<> {
    bool foreign = false;
    auto plain = opened(key, value, foreign);
    if (!plain && foreign) {
      failure_kind = ReadFailure::foreign_key;
      return Error{fmt::format("cloud account file {} is kept as it is: {}{}",
                               files::path_utf8(file), plain.error().full_text(),
                               foreign_key_advice())};
    }
    if (!plain) {
      return Error{fmt::format("cloud account file {} is unreadable: {}", files::path_utf8(file),
                               plain.error().full_text())};
    }
    value = std::move(*plain);
    return Unit{};
  };
  if (account->token) {
    if (auto done = unseal(*account->token); !done) return std::move(done.error());
  }
  if (account->pending_oauth) {
    if (auto done = unseal(account->pending_oauth->code_verifier); !done)
      return std::move(done.error());
  }
  return std::move(*account);
}

Result<AccountFile> CloudAccountStore::read_recovering(WaitScope& scope, ForeignKey foreign) const {
  ReadFailure failure = ReadFailure::damaged;
  auto account = read(failure, scope);
  // A keyring that cannot be asked, or a file that could not be read, says nothing about the
  // file's content: it is kept for a later try. So is a file sealed with a key another
  // session's keyring holds, unless the user chose to leave it (a sign-out).
  if (account || failure == ReadFailure::not_read) return account;
  if (failure == ReadFailure::foreign_key && foreign == ForeignKey::keep) return account;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::exists(status)) return account;
  auto aside = files::set_aside_unreadable_store(file, files::stores::kCloudAccount.trust);
  if (!aside) {
    return Error{fmt::format("{}; moving it aside failed: {}", account.error().full_text(),
                             aside.error().full_text())};
  }
  return AccountFile{};
}

std::string account_file_text(AccountFile account, const Key& key) {
  if (account.token) account.token = sealed(key, *account.token);
  if (account.pending_oauth) {
    account.pending_oauth->code_verifier = sealed(key, account.pending_oauth->code_verifier);
  }
  return json::reindent_pretty(codec::to_json_text(account));
}

Status<> CloudAccountStore::write(const AccountFile& account, WaitScope& scope) const {
  if (auto refused = files::refuse_other_place(file); !refused) return std::move(refused).error();
  // Reached as its read and its save reach it (a link of the user's own followed).
  if (auto made = files::open_store_folder(file.parent_path(), files::stores::kCloudAccount.trust,
                                           files::StoreFolderMissing::made);
      !made) {
    return std::move(made).error();
  }
  KeyFailure failure;
  auto stored = stored_key(*this, failure, scope);
  if (!stored && failure == KeyFailure::key_file_read) return std::move(stored.error());
  if (!stored && failure == KeyFailure::keyring) {
    if (auto ended = scope.end_text()) return Error{*ended};
    // The file's secrets were sealed by the keyring's key: a new one would lose them for good.
    auto current = holds_sealed_secrets();
    if (!current) return std::move(current.error());
    if (*current) return std::move(stored.error());
  }
  std::error_code ec;
  const bool key_file_there =
      std::filesystem::exists(std::filesystem::symlink_status(key_file, ec));
  if (!stored && failure == KeyFailure::damaged && !key_file_there) {
    return std::move(stored.error());
  }
  if (!stored && failure == KeyFailure::damaged) {
    // A key file that holds no key seals nothing: it is kept aside and a new key made.
    if (auto aside =
            files::set_aside_unreadable_store(key_file, files::stores::kCloudAccountKey.trust);
        !aside) {
      return Error{stored.error().full_text() + "; moving it aside failed",
                   aside.error().full_text()};
    }
  }
  Result<Key> key = stored && *stored
                        ? Result<Key>(**stored)
                        : new_sealing_key(*this, stored || failure != KeyFailure::keyring, scope);
  if (!key) return std::move(key.error());
  auto written =
      files::write_store_text(files::stores::kCloudAccount, file, account_file_text(account, *key));
  if (!written) return std::move(written.error().error);
  return Unit{};
}

Result<bool> CloudAccountStore::holds_sealed_secrets() const {
  auto text = files::read_store_text(files::stores::kCloudAccount, file);
  if (!text) {
    return Error{
        fmt::format("cannot read {}: {}", files::path_utf8(file), text.error().error.full_text())};
  }
  if (!*text) return false;
  auto account = codec::read_json_text_document<AccountFile>(**text);
  return account && holds_sealed_values(*account);
}

Status<> check_cloud_url(std::string_view url) {
  if (http::is_https_url(url)) return Unit{};
  if (url.substr(0, 7) == "http://" && http::is_loopback_url(url)) return Unit{};
  return Error{fmt::format(
      "refusing the cloud service address {}: use https (plain http is allowed only for a "
      "loopback host)",
      url)};
}

std::string cloud_service_base_url() {
  if (auto set = env::read_prefixed("CLOUD_URL")) return *set;
  return std::string(kServiceOrigin);
}

std::string cloud_user_agent() {
  return fmt::format("Korvel/{} ({}-{})", build_info::kVersion, build_info::kOsName,
                     build_info::kArch);
}

}  // namespace korvel::app
