// access_list.exe PATH...: for each path, one line on standard output, "PATH<TAB>SDDL": the
// access list (DACL) of the file or folder there as the system reads it back through its handle
// (GetSecurityInfo), in the system's security descriptor words, with the account's own SID named
// "OWNER" so that a test need not know it; "PATH<TAB>error N" when it cannot be read. Status 0
// once every path was answered.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/windows_account_sid.h"

namespace {

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr,
                          nullptr);
  }
  return out;
}

// The DACL's words, or the error's number.
std::wstring access_words(const wchar_t* path, DWORD& error) {
  HANDLE file = ::CreateFileW(
      path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return {};
  }
  const std::unique_ptr<void, decltype(&::CloseHandle)> held(file, &::CloseHandle);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  error = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return {};
  const std::unique_ptr<void, decltype(&::LocalFree)> owned(descriptor, &::LocalFree);
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    error = ::GetLastError();
    return {};
  }
  std::wstring words(text);
  ::LocalFree(text);
  return words;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "access_list: usage: access_list.exe PATH...\n");
    return 125;
  }
  const std::wstring me = korvel::testing::account_sid();
  for (int at = 1; at < argc; ++at) {
    DWORD error = ERROR_SUCCESS;
    std::wstring words = access_words(argv[at], error);
    if (error != ERROR_SUCCESS) {
      std::printf("%s\terror %lu\n", utf8(argv[at]).c_str(), error);
      continue;
    }
    for (std::size_t found = me.empty() ? std::wstring::npos : words.find(me);
         found != std::wstring::npos; found = words.find(me, found)) {
      words.replace(found, me.size(), L"OWNER");
    }
    std::printf("%s\t%s\n", utf8(argv[at]).c_str(), utf8(words).c_str());
  }
  return 0;
}
