// The doors' errors: a system's code, the condition its callers test, and the words shown.

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "tests/files/door_fixture.h"

namespace korvel::files {
namespace {

using enum SystemCondition;

const std::vector<SystemCondition> kEveryCondition = {
    not_found,        access_denied,       not_permitted, exists,      not_a_folder, is_a_folder,
    folder_not_empty, link_loop,           name_too_long, interrupted, would_block,  cross_device,
    closed_output,    too_many_open_files, no_space,      read_only,   busy,         bad_handle,
    invalid_argument,
};

struct Case {
  int number;
  std::optional<SystemCondition> condition;
  std::string words;
};

// Each error number the doors meet, what it means, and the words a user sees for it.
const std::vector<Case> kLinuxCases = {
    {ENOENT, not_found, "No such file or directory (os error 2)"},
    {EACCES, access_denied, "Permission denied (os error 13)"},
    {EPERM, not_permitted, "Operation not permitted (os error 1)"},
    {EEXIST, exists, "File exists (os error 17)"},
    {ENOTDIR, not_a_folder, "Not a directory (os error 20)"},
    {EISDIR, is_a_folder, "Is a directory (os error 21)"},
    {ENOTEMPTY, folder_not_empty, "Directory not empty (os error 39)"},
    {ELOOP, link_loop, "Too many levels of symbolic links (os error 40)"},
    {ENAMETOOLONG, name_too_long, "File name too long (os error 36)"},
    {EINTR, interrupted, "Interrupted system call (os error 4)"},
    {EAGAIN, would_block, "Resource temporarily unavailable (os error 11)"},
    {EXDEV, cross_device, "Invalid cross-device link (os error 18)"},
    {EPIPE, closed_output, "Broken pipe (os error 32)"},
    {EMFILE, too_many_open_files, "Too many open files (os error 24)"},
    {ENFILE, too_many_open_files, "Too many open files in system (os error 23)"},
    {ENOSPC, no_space, "No space left on device (os error 28)"},
    {EROFS, read_only, "Read-only file system (os error 30)"},
    {EBUSY, busy, "Device or resource busy (os error 16)"},
    {ETXTBSY, busy, "Text file busy (os error 26)"},
    {EBADF, bad_handle, "Bad file descriptor (os error 9)"},
    {EINVAL, invalid_argument, "Invalid argument (os error 22)"},
    {EIO, std::nullopt, "Input/output error (os error 5)"},
    {ENOMEM, std::nullopt, "Cannot allocate memory (os error 12)"},
    {ESTALE, std::nullopt, "Stale file handle (os error 116)"},
};

// A code means its own condition and no other, by the system's category (what the doors'
// bodies give) and by the generic one (what the standard library's file calls give).
TEST(SystemError, EachErrorNumberMeansItsConditionAloneInTheSameWords) {
  for (const Case& c : kLinuxCases) {
    for (const SystemError& error :
         {system_error_of_number(c.number), SystemError(c.number, std::generic_category())}) {
      SCOPED_TRACE(c.words + " in " + error.category().name());
      EXPECT_EQ(os_error_text(error), c.words);
      EXPECT_EQ(os_error_text(c.number), c.words);
      for (SystemCondition condition : kEveryCondition) {
        EXPECT_EQ(error == condition, c.condition == condition)
            << make_error_condition(condition).message();
      }
    }
  }
}

// The error a program makes in the system's words for a condition is the system's own, so it
// reads as the same refusal the system would have given.
TEST(SystemError, TheSystemsErrorOfAConditionMeansItAndReadsAsTheSystemSaysIt) {
  for (SystemCondition condition : kEveryCondition) {
    const SystemError made = system_error_of(condition);
    SCOPED_TRACE(make_error_condition(condition).message());
    EXPECT_TRUE(made == condition);
    EXPECT_EQ(made.category(), std::system_category());
    EXPECT_EQ(os_error_text(made), os_error_text(made.value()));
  }
  EXPECT_EQ(os_error_text(system_error_of(is_a_folder)), "Is a directory (os error 21)");
  EXPECT_EQ(os_error_text(system_error_of(closed_output)), "Broken pipe (os error 32)");
}

TEST(SystemError, NoErrorMeansNoCondition) {
  for (SystemCondition condition : kEveryCondition) {
    EXPECT_FALSE(SystemError() == condition);
  }
  EXPECT_EQ(condition_of_error_number(0), std::nullopt);
}

// The errors the programs meet from their libraries: the standard library's file calls and
// Asio's (Boost's category), tested by the same conditions.
using LibraryErrors = door_testing::DoorFolderTest;
TEST_F(LibraryErrors, MeanTheirConditions) {
  std::error_code moved;
  std::filesystem::rename(root_ / "missing", root_ / "elsewhere", moved);
  EXPECT_TRUE(moved == not_found);
  EXPECT_EQ(os_error_text(moved), "No such file or directory (os error 2)");

  std::error_code listed;
  std::filesystem::create_directories(root_ / "full" / "inside");
  std::filesystem::remove(root_ / "full", listed);
  EXPECT_TRUE(listed == folder_not_empty) << listed.message();

  const std::error_code from_asio(
      boost::system::error_code(EMFILE, boost::system::system_category()));
  EXPECT_TRUE(from_asio == too_many_open_files) << from_asio.category().name();
  EXPECT_FALSE(from_asio == not_found);
}

// Windows' system codes, by the rule a Windows body reads GetLastError's codes with.
TEST(SystemError, WindowsCodesMeanTheirConditions) {
  struct WindowsCase {
    std::uint32_t code;
    std::optional<SystemCondition> condition;
  };
  const std::vector<WindowsCase> cases = {
      {2, not_found},                // ERROR_FILE_NOT_FOUND
      {3, not_found},                // ERROR_PATH_NOT_FOUND
      {53, not_found},               // ERROR_BAD_NETPATH
      {5, access_denied},            // ERROR_ACCESS_DENIED
      {10013, access_denied},        // WSAEACCES
      {1314, not_permitted},         // ERROR_PRIVILEGE_NOT_HELD
      {80, exists},                  // ERROR_FILE_EXISTS
      {183, exists},                 // ERROR_ALREADY_EXISTS
      {267, not_a_folder},           // ERROR_DIRECTORY
      {336, is_a_folder},            // ERROR_DIRECTORY_NOT_SUPPORTED
      {145, folder_not_empty},       // ERROR_DIR_NOT_EMPTY
      {1921, link_loop},             // ERROR_CANT_RESOLVE_FILENAME
      {206, name_too_long},          // ERROR_FILENAME_EXCED_RANGE
      {995, interrupted},            // ERROR_OPERATION_ABORTED
      {33, would_block},             // ERROR_LOCK_VIOLATION
      {10035, would_block},          // WSAEWOULDBLOCK
      {17, cross_device},            // ERROR_NOT_SAME_DEVICE
      {109, closed_output},          // ERROR_BROKEN_PIPE
      {232, closed_output},          // ERROR_NO_DATA
      {233, closed_output},          // ERROR_PIPE_NOT_CONNECTED
      {4, too_many_open_files},      // ERROR_TOO_MANY_OPEN_FILES
      {10024, too_many_open_files},  // WSAEMFILE
      {112, no_space},               // ERROR_DISK_FULL
      {39, no_space},                // ERROR_HANDLE_DISK_FULL
      {19, read_only},               // ERROR_WRITE_PROTECT
      {32, busy},                    // ERROR_SHARING_VIOLATION
      {6, bad_handle},               // ERROR_INVALID_HANDLE
      {87, invalid_argument},        // ERROR_INVALID_PARAMETER
      {0, std::nullopt},             // ERROR_SUCCESS
      {8, std::nullopt},             // ERROR_NOT_ENOUGH_MEMORY
      {21, std::nullopt},            // ERROR_NOT_READY
      {1450, std::nullopt},          // ERROR_NO_SYSTEM_RESOURCES
  };
  for (const WindowsCase& c : cases) {
    EXPECT_EQ(condition_of_windows_code(c.code), c.condition) << "code " << c.code;
  }
  // Each condition a Windows code can mean.
  for (SystemCondition condition : kEveryCondition) {
    bool named = false;
    for (std::uint32_t code = 0; code < 20000 && !named; ++code) {
      named = condition_of_windows_code(code) == condition;
    }
    EXPECT_TRUE(named) << make_error_condition(condition).message();
  }
}

}  // namespace
}  // namespace korvel::files
