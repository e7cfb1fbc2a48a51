// What the door to the machine's rights promises on every system, met through its header: the
// rights are the ones the system gives this process (Linux's case: machine_rights_linux_test.cpp).
// On Windows, Wine's account is an administrator with an elevated token, and a thread that acts
// with a copy of that token keeps the rights, while one acting with the same token whose
// Administrators group is for deny only (an administrator's terminal not run as administrator)
// has none; the thread's own token comes back after.

#include <gtest/gtest.h>

#include "platform/machine_rights.h"
#include "tests/support/under_wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvel::platform {
namespace {

#ifdef _WIN32

// A copy of this process's token, the Administrators group for deny only when `deny_admins`.
HANDLE token_copy(bool deny_admins) {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(),
                          TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_ASSIGN_PRIMARY,
                          &own)) {
    return nullptr;
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  HANDLE copy = nullptr;
  SID_AND_ATTRIBUTES deny_only{administrators, 0};
  if (::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    (void)::CreateRestrictedToken(own, 0, deny_admins ? 1 : 0, deny_admins ? &deny_only : nullptr,
                                  0, nullptr, 0, nullptr, &copy);
  }
  ::CloseHandle(own);
  return copy;
}

TEST(MachineRightsContract, TheTokenTheThreadActsWithIsAsked) {
  const bool process_may = may_change_machine();
  if (testing::under_wine()) EXPECT_TRUE(process_may) << "Wine's account is an elevated admin";
  struct Case {
    const char* token;
    bool deny_admins;
    bool may;
  } cases[] = {
      {"a copy of this process's", false, process_may},
      {"Administrators for deny only", true, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.token);
    HANDLE token = token_copy(one.deny_admins);
    ASSERT_NE(token, nullptr) << "error " << ::GetLastError();
    ASSERT_TRUE(::ImpersonateLoggedOnUser(token)) << "error " << ::GetLastError();
    const bool may = may_change_machine();
    ASSERT_TRUE(::RevertToSelf());
    ::CloseHandle(token);
    EXPECT_EQ(may, one.may);
    EXPECT_EQ(may_change_machine(), process_may) << "the thread's own token is back";
  }
}

#endif

}  // namespace
}  // namespace korvel::platform
