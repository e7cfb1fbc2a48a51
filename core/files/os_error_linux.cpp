/*
 * Supplies the Linux half of the error mapping: what a system code means, which error number
 * stands for a condition, and the text of a bare number. The two mappings agree, so a condition
 * turned into an error here compares equal to that condition again.
 */
#include "core/files/os_error_linux.h"

#include <cstring>

namespace korvel::files {

// On Linux the system category holds errno values, so the rule for generic numbers serves both
// categories.
std::optional<SystemCondition> condition_of_system_code(int code) {
  return condition_of_error_number(code);
}

// Where several numbers share a condition, one is chosen: too_many_open_files gives EMFILE, not
// ENFILE, and busy gives EBUSY, not ETXTBSY.
SystemError system_error_of(SystemCondition condition) {
  switch (condition) {
    case SystemCondition::not_found:
      return system_error_of_number(ENOENT);
    case SystemCondition::access_denied:
      return system_error_of_number(EACCES);
    case SystemCondition::not_permitted:
      return system_error_of_number(EPERM);
    case SystemCondition::exists:
      return system_error_of_number(EEXIST);
    case SystemCondition::not_a_folder:
      return system_error_of_number(ENOTDIR);
    case SystemCondition::is_a_folder:
      return system_error_of_number(EISDIR);
    case SystemCondition::folder_not_empty:
      return system_error_of_number(ENOTEMPTY);
    case SystemCondition::link_loop:
      return system_error_of_number(ELOOP);
    case SystemCondition::name_too_long:
      return system_error_of_number(ENAMETOOLONG);
    case SystemCondition::interrupted:
      return system_error_of_number(EINTR);
    case SystemCondition::would_block:
      return system_error_of_number(EAGAIN);
    case SystemCondition::cross_device:
      return system_error_of_number(EXDEV);
    case SystemCondition::closed_output:
      return system_error_of_number(EPIPE);
    case SystemCondition::too_many_open_files:
      return system_error_of_number(EMFILE);
    case SystemCondition::no_space:
      return system_error_of_number(ENOSPC);
    case SystemCondition::read_only:
      return system_error_of_number(EROFS);
    case SystemCondition::busy:
      return system_error_of_number(EBUSY);
    case SystemCondition::bad_handle:
      return system_error_of_number(EBADF);
    case SystemCondition::invalid_argument:
      return system_error_of_number(EINVAL);
  }
  // Reached by a value that is no enumerator; without it the function would end without a result.
  return system_error_of_number(EINVAL);
}

std::string os_error_text(int error_number) {
  // strerror's buffer may be overwritten by a later call, so its text is copied into a string at
  // once.
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

}  // namespace korvel::files
