// The machine's rights as Windows gives them: an elevated token that holds the Administrators
// group for use. CheckTokenMembership reads the group as the system's access checks do, so a
// filtered token's deny-only group does not count; the token's elevation is asked beside it.

#include <windows.h>

#include <array>

#include "core/files/handle_windows.h"
#include "platform/machine_rights.h"

namespace korvel::platform {
namespace {

// The token this thread acts with: its impersonation token when it has one, else the process's.
files::UniqueFd acting_token() {
  HANDLE token = nullptr;
  if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    return files::own_win_handle(token);
  }
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return files::own_win_handle(token);
  }
  return files::UniqueFd();
}

bool is_elevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
    return false;
  }
  return elevation.TokenIsElevated != 0;
}

bool holds_administrators() {
  std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
  DWORD size = static_cast<DWORD>(sid.size());
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size)) {
    return false;
  }
  // No token named: the thread's impersonation token, else a copy of the process's.
  BOOL member = FALSE;
  if (!::CheckTokenMembership(nullptr, sid.data(), &member)) return false;
  return member != FALSE;
}

}  // namespace

MachineRights machine_rights() {
  const files::UniqueFd token = acting_token();
  if (!token.valid()) return {};
  return {is_elevated(files::win_handle_of(token)) && holds_administrators(), ""};
}

}  // namespace korvel::platform
