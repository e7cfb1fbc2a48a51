// A file of this account's that others may read, in a folder whose access list passes a read
// grant for Everyone on to what it holds, is given the owner-only list when it is read: a list of
// its own, protected from what the folder passes on, that grants Everyone nothing, read back from
// the system afterwards; and a read after that one finds it private already. An owner-only save
// there, of a new file or over one Everyone reads, leaves it with that list too. The Windows
// build's alone, run under Wine, which keeps a file's list as its Unix mode and so marks no list
// protected (every descriptor it reads back is self-relative with a list, no more): there the
// list's entries are what is checked, the mark only where the system keeps it.

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "core/files/bounded_read.h"
#include "core/files/owner_only_file.h"
#include "tests/support/under_wine.h"
#include "tests/support/windows_account_sid.h"

namespace korvel::files {
namespace {

namespace fs = std::filesystem;

using Local = std::unique_ptr<void, decltype(&::LocalFree)>;

// What the system reads back of a file's access list.
struct ReadList {
  DWORD error = ERROR_SUCCESS;
  bool is_protected = false;
  bool grants_everyone = false;
  std::wstring words;  // the list in the system's words, for a failure's message
};

ReadList list_of(const fs::path& path) {
  ReadList read;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  read.error = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (read.error != ERROR_SUCCESS) return read;
  const Local owned(descriptor, &::LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    read.error = ::GetLastError();
    return read;
  }
  read.is_protected = (control & SE_DACL_PROTECTED) != 0;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) {
    read.error = ::GetLastError();
    return read;
  }
  // A missing list lets everyone in.
  read.grants_everyone = dacl == nullptr;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) {
      read.grants_everyone = true;
      continue;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Mask != 0 &&
        ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), static_cast<PSID>(everyone))) {
      read.grants_everyone = true;
    }
  }
  wchar_t* text = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    const Local words(text, &::LocalFree);
    read.words = text;
  }
  return read;
}

std::string shown(const std::wstring& words) {
  return fs::path(words).string();
}

// A folder of this account's under the system's temporary folder whose list gives the account
// and SYSTEM full control and Everyone read, each passed on to the files and folders it holds, as
// a shared or an unpacked folder's is; removed with what it holds at the end.
class MadePrivateList : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring me = korvel::testing::account_sid();
    ASSERT_FALSE(me.empty()) << "this account's SID is not read: " << ::GetLastError();
    const std::wstring words = L"D:P(A;OICI;FA;;;" + me + L")(A;OICI;FA;;;SY)(A;OICI;FR;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        words.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << ::GetLastError();
    const Local owned(descriptor, &::LocalFree);
    std::random_device random;
    place_ = fs::temp_directory_path() /
             ("korvel-made-private-" + std::to_string(random()) + std::to_string(random()));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ASSERT_TRUE(::CreateDirectoryW(place_.c_str(), &attributes)) << ::GetLastError();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(place_, ignored);
  }

  // A file made there with what the folder passes on, as a copy put there leaves it: one
  // Everyone reads.
  void put_open_to_everyone(const fs::path& file, const char* bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
    const ReadList made = list_of(file);
    ASSERT_EQ(made.error, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(made.grants_everyone)
        << "the case needs a file Everyone reads: " << shown(made.words);
  }
  // The list a file was left with is its own and the account's alone.
  static void expect_private(const fs::path& file) {
    const ReadList after = list_of(file);
    ASSERT_EQ(after.error, static_cast<DWORD>(ERROR_SUCCESS));
    if (!korvel::testing::under_wine()) {
      EXPECT_TRUE(after.is_protected)
          << "what the folder passes on may reach it: " << shown(after.words);
    }
    EXPECT_FALSE(after.grants_everyone) << shown(after.words);
  }

  fs::path place_;
};

TEST_F(MadePrivateList, AFileOthersMayReadIsGivenAProtectedListOfItsOwnWhenRead) {
  const fs::path file = place_ / "secrets.json";
  ASSERT_NO_FATAL_FAILURE(put_open_to_everyone(file, "{\"token\":\"t\"}"));

  ReadNote note;
  const auto read = read_bounded_file(file, 1024, ReadBytes::utf8, ReadFrom::own_account, &note);
  ASSERT_TRUE(read) << read.error().error.full_text();
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, "{\"token\":\"t\"}");
  EXPECT_TRUE(note.made_private);
  EXPECT_EQ(note.left_readable, std::nullopt) << *note.left_readable;
  expect_private(file);

  // Private already: the next read has nothing to make private, nor to tell.
  ReadNote again;
  const auto reread = read_bounded_file(file, 1024, ReadBytes::utf8, ReadFrom::own_account, &again);
  ASSERT_TRUE(reread) << reread.error().error.full_text();
  EXPECT_FALSE(again.made_private);
  EXPECT_EQ(again.left_readable, std::nullopt) << *again.left_readable;
}

TEST_F(MadePrivateList, AnOwnerOnlySaveThereIsTheAccountsAloneNewOrOverAFileOthersMayRead) {
  for (const bool over_one : {false, true}) {
    SCOPED_TRACE(over_one ? "over a file Everyone reads" : "a new file");
    const fs::path file = place_ / (over_one ? "over.json" : "new.json");
    if (over_one) ASSERT_NO_FATAL_FAILURE(put_open_to_everyone(file, "old"));
    const auto saved = write_owner_only_file(file, "{\"token\":\"t\"}");
    ASSERT_TRUE(saved) << saved.error().full_text();
    expect_private(file);
  }
}

}  // namespace
}  // namespace korvel::files
