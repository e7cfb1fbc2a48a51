// The durable copy's body on Windows: ReadFile, a new file made with CREATE_NEW that is given the
// source's access list before its content, FlushFileBuffers, and MoveFileExW that keeps a held
// name.

#include "core/files/durable_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/files/file_status_windows.h"

namespace korvel::files {

namespace {

// The source's access list made the copy's own, protected from what its folder passes on, so
// that the copy is never open to more than the source: the grants the source inherited become the
// copy's own (their inherited mark cleared, as a protected list keeps none).
Status<> give_access_of(HANDLE source, HANDLE copy) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD error = ::GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
      error != ERROR_SUCCESS) {
    return make_error(os_error_text(system_error_of_code(error)));
  }
  std::vector<std::byte> own;
  // A source with no access list at all is open to everyone: the copy gets the owner's alone
  // rather than that.
  const detail::MadeSecurity owners(detail::MadeAccess::owner_only);
  PACL given = nullptr;
  if (dacl != nullptr) {
    own.resize(dacl->AclSize);
    std::memcpy(own.data(), dacl, dacl->AclSize);
    given = reinterpret_cast<PACL>(own.data());
    for (DWORD i = 0; i < given->AceCount; ++i) {
      void* entry = nullptr;
      if (::GetAce(given, i, &entry)) static_cast<ACE_HEADER*>(entry)->AceFlags &= ~INHERITED_ACE;
    }
  } else {
    given = owners.list();
    if (given == nullptr) {
      ::LocalFree(descriptor);
      return make_error("its access could not be set");
    }
  }
  const SystemError error = detail::set_protected_list(copy, given);
  ::LocalFree(descriptor);
  if (error) return make_error(os_error_text(error));
  return Unit{};
}

// The folder that holds `file`, as a path to open.
std::wstring folder_of(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::wstring(L".") : folder.wstring();
}

}  // namespace

Result<std::size_t, SystemError> detail::read_copy_source(NativeHandle from, char* into,
                                                          std::size_t size) {
  DWORD count = 0;
  const auto asked = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  if (::ReadFile(win_handle_of(from), into, asked, &count, nullptr)) {
    return static_cast<std::size_t>(count);
  }
  const SystemError error = last_system_error();
  if (error.value() == ERROR_BROKEN_PIPE || error.value() == ERROR_HANDLE_EOF) {
    return std::size_t{0};
  }
  return error;
}

Status<> copy_file_durably(const std::filesystem::path& source,
                           const std::filesystem::path& destination, StopToken stop) {
  UniqueFd from = own_win_handle(
      ::CreateFileW(source.wstring().c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!from.valid()) return make_error(os_error_text(last_system_error()));
  // A new file only (an existing one is never written over), never through a reparse point.
  UniqueFd to = own_win_handle(
      ::CreateFileW(destination.wstring().c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!to.valid()) return make_error(os_error_text(last_system_error()));
  auto copied = give_access_of(win_handle_of(from), win_handle_of(to));
  if (copied) copied = copy_contents(from.get(), to.get(), stop);
  if (copied && !::FlushFileBuffers(win_handle_of(to))) {
    copied = make_error(os_error_text(last_system_error()));
  }
  if (!copied) {
    // Removed by its handle, so that nothing but what this copy made goes.
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(win_handle_of(to), FileDispositionInfo, &gone, sizeof gone);
    return copied;
  }
  if (const SystemError error = to.close()) return make_error(os_error_text(error));
  if (const SystemError error = detail::flush_folder_at(folder_of(destination))) {
    return make_error(os_error_text(error));
  }
  return Unit{};
}

SystemError move_if_name_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
    return last_system_error();
  }
  return {};
}

}  // namespace korvel::files
