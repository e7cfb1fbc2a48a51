/*
 * Supplies the Windows half of the error mapping: system codes are read through the shared table,
 * and each condition is given one code to stand for it. Every code chosen here has a row in that
 * table under the same condition, which keeps an error made from a condition equal to it; a
 * changed choice must keep to this.
 */
#include "core/files/os_error_windows.h"

namespace korvel::files {

// An error_code holds an int while Windows codes are unsigned; the cast restores the original, so
// one stored as -1 is looked up as 4294967295.
std::optional<SystemCondition> condition_of_system_code(int code) {
  return condition_of_windows_code(static_cast<std::uint32_t>(code));
}

// Going from code to condition and back may change the code: 3 (path not found) means not_found,
// which comes back as 2.
SystemError system_error_of(SystemCondition condition) {
  switch (condition) {
    case SystemCondition::not_found:
      return system_error_of_code(ERROR_FILE_NOT_FOUND);
    case SystemCondition::access_denied:
      return system_error_of_code(ERROR_ACCESS_DENIED);
    case SystemCondition::not_permitted:
      return system_error_of_code(ERROR_PRIVILEGE_NOT_HELD);
    case SystemCondition::exists:
      return system_error_of_code(ERROR_FILE_EXISTS);
    case SystemCondition::not_a_folder:
      return system_error_of_code(ERROR_DIRECTORY);
    case SystemCondition::is_a_folder:
      return system_error_of_code(336);  // ERROR_DIRECTORY_NOT_SUPPORTED
    case SystemCondition::folder_not_empty:
      return system_error_of_code(ERROR_DIR_NOT_EMPTY);
    case SystemCondition::link_loop:
      return system_error_of_code(ERROR_CANT_RESOLVE_FILENAME);
    case SystemCondition::name_too_long:
      return system_error_of_code(ERROR_FILENAME_EXCED_RANGE);
    case SystemCondition::interrupted:
      return system_error_of_code(ERROR_OPERATION_ABORTED);
    case SystemCondition::would_block:
      return system_error_of_code(ERROR_LOCK_VIOLATION);
    case SystemCondition::cross_device:
      return system_error_of_code(ERROR_NOT_SAME_DEVICE);
    case SystemCondition::closed_output:
      // This is the code write_error_text reports for every closed output on Windows.
      return system_error_of_code(ERROR_BROKEN_PIPE);
    case SystemCondition::too_many_open_files:
      return system_error_of_code(ERROR_TOO_MANY_OPEN_FILES);
    case SystemCondition::no_space:
      return system_error_of_code(ERROR_DISK_FULL);
    case SystemCondition::read_only:
      return system_error_of_code(ERROR_WRITE_PROTECT);
    case SystemCondition::busy:
      return system_error_of_code(ERROR_SHARING_VIOLATION);
    case SystemCondition::bad_handle:
      return system_error_of_code(ERROR_INVALID_HANDLE);
    case SystemCondition::invalid_argument:
      return system_error_of_code(ERROR_INVALID_PARAMETER);
  }
  // A value outside the enumeration ends here and is told as an invalid parameter.
  return system_error_of_code(ERROR_INVALID_PARAMETER);
}

}  // namespace korvel::files
