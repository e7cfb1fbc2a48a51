#include "client/install/pairing.h"

#include <fmt/format.h>

#include <chrono>
#include <ostream>

#include "client/install/handed_file.h"

#include "core/cryptography/crypto_primitives.h"
#include "core/files/account.h"
#include "core/files/file_systems.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_writers.h"
#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/secure_random.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "identity/client_auth.h"

namespace korvel::install {

namespace {

enum class Entry { folder, file };

// Whoever may write the code file or its folder could have chosen the node's pairing secret: the
// file and its folder must be this account's or root's, or, where an account raised this program
// to root, that account's alone (handed_file.h), and nobody else may write them. Nothing is read,
// removed or written otherwise.
Status<> check_code_writer(const std::filesystem::path& path, const std::filesystem::path& what,
                           const files::FileStatus& status, Entry entry,
                           const HandedFileOwner& owner_rule) {
  const std::string_view kind = entry == Entry::folder ? "folder" : "file";
  switch (owner_rule.judge(status.owner)) {
    case HandedFileOwner::Verdict::passes:
      break;
    case HandedFileOwner::Verdict::not_the_raisers:
      return Error{"reading the pairing code from " + files::path_utf8(path),
                   owner_rule.not_the_raisers_words(kind, what, status.owner) +
                       "; nothing was read, removed or written"};
    case HandedFileOwner::Verdict::another_user:
      return Error{"reading the pairing code from " + files::path_utf8(path),
                   fmt::format("the {} {} belongs to another user ({}), so that user could "
                               "have chosen the pairing code; nothing was written",
                               kind, files::path_utf8(what), files::account_words(status.owner))};
  }
  const bool others_may_write =
      entry == Entry::folder ? files::others_may_write_folder(status) : status.others_may_write;
  if (others_may_write) {
    return Error{"reading the pairing code from " + files::path_utf8(path),
                 fmt::format("the {} {} is writable by group or others, so another user could "
                             "have chosen the pairing code; nothing was written",
                             kind, files::path_utf8(what))};
  }
  return Unit{};
}

// Only a file system that stores files holds a code someone wrote: a file of the kernel's own is
// its answer, not a code (file_systems.h).
Status<> check_code_holder(const std::filesystem::path& path, const Status<>& holder) {
  if (holder) return Unit{};
  return Error{"reading the pairing code from " + files::path_utf8(path),
               holder.error().message + "; nothing was read, removed or written"};
}

// The code file's text, read whole from its descriptor; the error is the cause alone.
Result<std::string> read_code_text(const files::OpenFile& file) {
  const auto bound = files::uses::kPairingCodeTaken.bound;
  KORVEL_ASSIGN_OR_RETURN(auto text, file.read_window(0, bound + 1));
  if (text.size() > bound) {
    return make_error(
        fmt::format("larger than {} bytes, far more than any settings file holds", bound));
  }
  if (!is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

// Removes the code file once its code was taken, so that the code is used once: only a file of
// the account whose files this run takes. The name is removed from the folder that was checked,
// which only that account may change, so a link put there since would be removed itself, never
// the file it leads to. A file that cannot be removed, or is not this run's to remove, is said on
// `err` and left.
void remove_code_file(const std::filesystem::path& path, const files::Folder& folder,
                      const files::Name& name, const files::OpenFile& file,
                      const HandedFileOwner& owner_rule, std::ostream& err) {
  const auto warn = [&](const std::string& why) {
    err << "warning: could not delete the pairing code file " << files::path_utf8(path) << ": "
        << why << "\n";
  };
  if (!owner_rule.may_remove(file.status().owner)) {
    warn("it belongs to " + files::account_words(file.status().owner) +
         ", not to this account, so it is left where it is");
    return;
  }
  auto there = folder.status_of(name);
  if (!there || !*there) {
    warn("it is gone already");
    return;
  }
  if (auto removed = folder.remove(name); !removed) warn(removed.error().message);
}

}  // namespace

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> generate_node_token() {
  std::array<std::uint8_t, 32> bytes{};
  KORVEL_TRY(crypto::try_random_bytes(bytes));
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
  KORVEL_TRY(crypto::try_random_bytes(verifier.salt));
  crypto::pbkdf2_hmac_sha256(crypto::bytes_of(normalized), verifier.salt, kPairingIterations,
                             verifier.verifier);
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

Result<HandedPairingCode> judge_pairing_code_file(const std::filesystem::path& path,
                                                  std::int64_t now_ms) {
  const HandedFileOwner owner_rule = HandedFileOwner::of_this_run();
  const std::filesystem::path folder_path =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto name = files::Name::of(files::path_utf8(path.filename()));
  if (!name)
    return Error{"reading the pairing code from " + files::path_utf8(path), name.error().message};
  auto folder = files::Folder::open(folder_path, files::uses::kPairingCodeFolder);
  if (!folder)
    return Error{"reading the pairing code from " + files::path_utf8(path), folder.error().message};
  KORVEL_TRY(check_code_holder(path, files::check_stores_files(*folder, "the folder")));
  KORVEL_TRY(check_code_writer(path, folder_path, folder->status(), Entry::folder, owner_rule));
  const auto refused = [&](std::string cause) {
    return Error{"reading the pairing code from " + files::path_utf8(path), std::move(cause)};
  };
  auto found = folder->status_of(*name);
  if (!found) return refused(found.error().message);
  if (!*found) return refused("No such file or directory (os error 2)");
  if ((*found)->kind == files::FileKind::link) {
    return refused(
        "it is a symbolic link, which is not followed: whoever may change the link could have "
        "chosen the pairing code; nothing was written");
  }
  auto file = folder->open_file(*name, files::uses::kPairingCodeTaken);
  if (!file) return refused(file.error().message);
  KORVEL_TRY(check_code_holder(path, files::check_stores_files(*file, "the file")));
  KORVEL_TRY(check_code_writer(path, path, file->status(), Entry::file, owner_rule));
  auto text = read_code_text(*file);
  if (!text) return refused(text.error().message);
  std::string_view code = *text;
  while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front())))
    code.remove_prefix(1);
  while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back())))
    code.remove_suffix(1);
  // Judged before anything is removed: a file that holds no code (a file of the system's the
  // caller pointed at) is left as it was.
  auto verifier = make_pairing_code_verifier(code, now_ms);
  if (!verifier)
    return with_context("the pairing code in " + files::path_utf8(path), verifier.error());
  verifier->from_file = true;
  return HandedPairingCode(path, std::move(*folder), std::move(*name), std::move(*file), owner_rule,
                           std::move(*verifier));
}

PairingVerifier HandedPairingCode::take(std::ostream& err) && {
  remove_code_file(path_, folder_, name_, file_, owner_rule_, err);
  return std::move(verifier_);
}

Result<PairingVerifier> read_pairing_code_file(const std::filesystem::path& path,
                                               std::int64_t now_ms, std::ostream& err) {
  KORVEL_ASSIGN_OR_RETURN(HandedPairingCode handed, judge_pairing_code_file(path, now_ms));
  return std::move(handed).take(err);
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
