// What holds a handle on Windows: a pipe and a device (the null device) are no files of a file
// system that stores files, and are refused in words; a file of the temporary folder is on its
// volume's file system, named as the volume names it. The Windows build's alone, run under Wine.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/files/file_systems.h"
#include "core/files/handle_windows.h"

namespace korvel::files {
namespace {

TEST(FileSystemsWindows, APipeAndADeviceAreNoFilesOfAFileSystemThatStoresFiles) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0)) << ::GetLastError();
  UniqueFd writer = own_win_handle(write_end);
  const HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE) << ::GetLastError();
  struct Case {
    HANDLE handle;
    const char* shown;
    FileSystemClass kind;
    const char* words;
  };
  const Case cases[] = {
      {read_end, "pipe", FileSystemClass::pipe,
       "the file pipe is a pipe, not a file of a file system that stores files"},
      {null_device, "NUL", FileSystemClass::device,
       "the file NUL is a device, not a file of a file system that stores files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    auto file = OpenFile::adopt(own_win_handle(c.handle), c.shown);
    ASSERT_TRUE(file) << file.error().full_text();
    auto found = file_system_of(*file);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->kind, c.kind);
    const auto checked = check_stores_files(*file, "the file");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.words);
  }
}

TEST(FileSystemsWindows, AFileOfAVolumeIsOnTheFileSystemItsVolumeNames) {
  std::random_device random;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("korvel-file-systems-" + std::to_string(random()));
  std::ofstream(path) << "bytes";
  {
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
    wchar_t named[MAX_PATH + 1] = {};
    ASSERT_TRUE(::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr,
                                                named, MAX_PATH + 1));
    auto file = OpenFile::adopt(own_win_handle(handle), path);
    ASSERT_TRUE(file) << file.error().full_text();
    auto found = file_system_of(*file);
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(found->kind, FileSystemClass::stores_files);
    EXPECT_EQ(std::filesystem::path(found->name), std::filesystem::path(named));
    EXPECT_TRUE(check_stores_files(*file, "the file"));
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace
}  // namespace korvel::files
