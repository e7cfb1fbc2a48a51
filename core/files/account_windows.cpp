#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <fmt/format.h>

#include <array>

#include "core/files/access_grants.h"
#include "core/files/account.h"
#include "core/files/account_windows.h"
#include "core/files/handle_windows.h"

namespace korvel::files {

namespace {

// A well-known SID's bytes: SECURITY_MAX_SID_SIZE is 68.
AccountId well_known(WELL_KNOWN_SID_TYPE type) {
  std::array<std::uint8_t, SECURITY_MAX_SID_SIZE> bytes{};
  DWORD size = static_cast<DWORD>(bytes.size());
  if (!::CreateWellKnownSid(type, nullptr, bytes.data(), &size)) return AccountId();
  return account_of_sid(bytes.data());
}

AccountId process_tokens_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return AccountId();
  const UniqueFd owned = own_win_handle(token);
  // A TOKEN_USER and its SID: well under a kilobyte.
  alignas(TOKEN_USER) std::array<std::uint8_t, 1024> buffer{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &size)) {
    return AccountId();
  }
  return account_of_sid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace

// The user of a process's token is fixed when the process is made (impersonation changes a
// thread's token, never the process's): read once, not at each of the owner checks of a walk,
// each a token opened and read through Wine's server. A first read that failed is tried again.
AccountId this_account() {
  static const AccountId user = process_tokens_user();
  return user == AccountId() ? process_tokens_user() : user;
}

AccountId effective_account() {
  return this_account();
}

AccountId root_account() {
  return well_known(WinLocalSystemSid);
}

bool is_machine_sid(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return false;
  return is_machine_sid_text(sid_text(sid));
}

std::string sid_text(PSID sid) {
  LPSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidA(sid, &text)) return {};
  std::string out(text);
  ::LocalFree(text);
  return out;
}

std::string account_words(const AccountId& account) {
  return "SID " + sid_text(AccountBody::sid(account));
}

std::string owner_fix(std::string_view path) {
  return fmt::format(
      "remove it, or make it yours with `takeown /f \"{}\"` once you have checked it", path);
}

}  // namespace korvel::files
