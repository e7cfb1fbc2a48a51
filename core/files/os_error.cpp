/*
 * Gives system error codes a shared meaning, so that comparing a std::error_code with a
 * SystemCondition works whichever system made the code. The comparison reaches ConditionCategory,
 * which chooses a rule by the code's category: the platform's own for system codes, the
 * error-number switch for generic ones. Windows codes are looked up in a table that needs no
 * Windows header. The text functions at the end build the message, and the one for writes relies
 * on that same comparison.
 */
#include "core/files/os_error.h"

#include <array>
#include <utility>

namespace korvel::files {
namespace {

using enum SystemCondition;

// Several errors may share one condition, so the mapping cannot be turned back into the exact
// error. An error without a case gives nullopt, which equivalent treats as matching no condition.
std::optional<SystemCondition> condition_of_errc(std::errc error) {
  switch (error) {
    case std::errc::no_such_file_or_directory:
      return not_found;
    case std::errc::permission_denied:
      return access_denied;
    case std::errc::operation_not_permitted:
      return not_permitted;
    case std::errc::file_exists:
      return exists;
    case std::errc::not_a_directory:
      return not_a_folder;
    case std::errc::is_a_directory:
      return is_a_folder;
    case std::errc::directory_not_empty:
      return folder_not_empty;
    case std::errc::too_many_symbolic_link_levels:
      return link_loop;
    case std::errc::filename_too_long:
      return name_too_long;
    case std::errc::interrupted:
      return interrupted;
    case std::errc::resource_unavailable_try_again:
      return would_block;
    case std::errc::cross_device_link:
      return cross_device;
    case std::errc::broken_pipe:
      return closed_output;
    // The process's own limit (EMFILE) and the whole machine's (ENFILE) are one condition to a
    // caller.
    case std::errc::too_many_files_open:
    case std::errc::too_many_files_open_in_system:
      return too_many_open_files;
    case std::errc::no_space_on_device:
      return no_space;
    case std::errc::read_only_file_system:
      return read_only;
    case std::errc::device_or_resource_busy:
    case std::errc::text_file_busy:
      return busy;
    case std::errc::bad_file_descriptor:
      return bad_handle;
    case std::errc::invalid_argument:
      return invalid_argument;
    default:
      return std::nullopt;
  }
}

// Windows' system error codes (winerror.h) by the condition each means.
constexpr std::array<std::pair<std::uint32_t, SystemCondition>, 41> kWindowsCodes{{
    {2, not_found},                // ERROR_FILE_NOT_FOUND
    {3, not_found},                // ERROR_PATH_NOT_FOUND
    {15, not_found},               // ERROR_INVALID_DRIVE
    {53, not_found},               // ERROR_BAD_NETPATH
    {67, not_found},               // ERROR_BAD_NET_NAME
    {161, not_found},              // ERROR_BAD_PATHNAME
    {5, access_denied},            // ERROR_ACCESS_DENIED
    {65, access_denied},           // ERROR_NETWORK_ACCESS_DENIED
    {10013, access_denied},        // WSAEACCES
    {1314, not_permitted},         // ERROR_PRIVILEGE_NOT_HELD
    {80, exists},                  // ERROR_FILE_EXISTS
    {183, exists},                 // ERROR_ALREADY_EXISTS
    {267, not_a_folder},           // ERROR_DIRECTORY
    {336, is_a_folder},            // ERROR_DIRECTORY_NOT_SUPPORTED
    {145, folder_not_empty},       // ERROR_DIR_NOT_EMPTY
    {681, link_loop},              // ERROR_STOPPED_ON_SYMLINK
    {1921, link_loop},             // ERROR_CANT_RESOLVE_FILENAME
    {111, name_too_long},          // ERROR_BUFFER_OVERFLOW
    {206, name_too_long},          // ERROR_FILENAME_EXCED_RANGE
    {995, interrupted},            // ERROR_OPERATION_ABORTED
    {10004, interrupted},          // WSAEINTR
    {33, would_block},             // ERROR_LOCK_VIOLATION
    {10035, would_block},          // WSAEWOULDBLOCK
    {17, cross_device},            // ERROR_NOT_SAME_DEVICE
    {109, closed_output},          // ERROR_BROKEN_PIPE
    {232, closed_output},          // ERROR_NO_DATA
    {233, closed_output},          // ERROR_PIPE_NOT_CONNECTED
    {10058, closed_output},        // WSAESHUTDOWN
    {4, too_many_open_files},      // ERROR_TOO_MANY_OPEN_FILES
    {10024, too_many_open_files},  // WSAEMFILE
    {39, no_space},                // ERROR_HANDLE_DISK_FULL
    {112, no_space},               // ERROR_DISK_FULL
    {19, read_only},               // ERROR_WRITE_PROTECT
    {32, busy},                    // ERROR_SHARING_VIOLATION
    {170, busy},                   // ERROR_BUSY
    {6, bad_handle},               // ERROR_INVALID_HANDLE
    {10009, bad_handle},           // WSAEBADF
    {10038, bad_handle},           // WSAENOTSOCK
    {87, invalid_argument},        // ERROR_INVALID_PARAMETER
    {123, invalid_argument},       // ERROR_INVALID_NAME
    {10022, invalid_argument},     // WSAEINVAL
}};

// Connects SystemCondition to the standard error machinery: the condition's value is the
// enumerator's number, and equivalent decides which codes match it. The enumerators start at 1, so
// 0 is not a condition here.
class ConditionCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "korvel.system_condition"; }

  // The number arrives as a plain int, so it may be one that no enumerator has; such a value
  // passes the switch and gets the last text. A new enumerator needs its case here as well.
  std::string message(int condition) const override {
    switch (static_cast<SystemCondition>(condition)) {
      case not_found:
        return "not found";
      case access_denied:
        return "access denied";
      case not_permitted:
        return "not permitted";
      case exists:
        return "already exists";
      case not_a_folder:
        return "not a folder";
      case is_a_folder:
        return "is a folder";
      case folder_not_empty:
        return "folder not empty";
      case link_loop:
        return "too many links";
      case name_too_long:
        return "name too long";
      case interrupted:
        return "interrupted";
      case would_block:
        return "would block";
      case cross_device:
        return "another volume";
      case closed_output:
        return "closed output";
      case too_many_open_files:
        return "too many open files";
      case no_space:
        return "no space";
      case read_only:
        return "read-only";
      case busy:
        return "busy";
      case bad_handle:
        return "bad handle";
      case invalid_argument:
        return "invalid argument";
    }
    return "unknown condition";
  }

  // The standard's == between a code and a condition calls this with the condition's number. For
  // example, generic ENOENT is 2, which means not_found, whose number is 1, so it equals condition
  // 1 and no other.
  bool equivalent(const std::error_code& code, int condition) const noexcept override {
    std::optional<SystemCondition> meant;
    // The category must be looked at before the value, because the same number differs between
    // systems: 5 is access denied on Windows but an input/output error on Linux.
    if (code.category() == std::system_category()) {
      meant = condition_of_system_code(code.value());
    } else if (code.category() == std::generic_category()) {
      meant = condition_of_error_number(code.value());
    } else {
      // A code of some other category is tried through the generic condition that its category
      // offers. If it offers none, meant stays empty.
      const std::error_condition general = code.default_error_condition();
      if (general.category() == std::generic_category()) {
        meant = condition_of_error_number(general.value());
      }
    }
    // An empty meant gives false for every condition, so an unrecognised code is never taken for a
    // known one.
    return meant && static_cast<int>(*meant) == condition;
  }
};

}  // namespace

const std::error_category& system_condition_category() {
  // Categories are compared by address, so every condition must refer to this one object. It is
  // made at the first call, which the language keeps to a single construction even between
  // threads.
  static const ConditionCategory category;
  return category;
}

std::optional<SystemCondition> condition_of_error_number(int number) {
  // Zero is success rather than an error, so it has no condition.
  if (number == 0) return std::nullopt;
  // EWOULDBLOCK may be a number of its own beside EAGAIN.
  if (number == static_cast<int>(std::errc::operation_would_block)) return would_block;
  // The enumerators of std::errc have the values of the errno names, so the number can be cast
  // directly.
  return condition_of_errc(static_cast<std::errc>(number));
}

// Walks the table from its start and stops at the first match. Each code is there once, so the
// order of rows does not affect the answer; a code that is missing, 0 included, gives nullopt.
std::optional<SystemCondition> condition_of_windows_code(std::uint32_t code) {
  for (const auto& [known, condition] : kWindowsCodes) {
    if (known == code) return condition;
  }
  return std::nullopt;
}

std::string os_error_text(const SystemError& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string write_error_text(const SystemError& error) {
  // The comparison goes through equivalent, so any code meaning closed_output is replaced. On
  // Windows 232 is told as 109, the code system_error_of picks; on Linux EPIPE is already that
  // choice and stays the same.
  if (error == SystemCondition::closed_output)
    return os_error_text(system_error_of(SystemCondition::closed_output));
  return os_error_text(error);
}

}  // namespace korvel::files
