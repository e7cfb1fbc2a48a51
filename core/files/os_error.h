#pragma once

// The doors' errors: a call of the system's that failed, as the system's own code in its
// category (std::system_category(): the error number on Linux, GetLastError's code on Windows),
// so that each program says it in its own words. Callers ask what it means through the
// conditions below, never by a system's number.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "core/files/handle.h"

namespace korvel::files {

using SystemError = std::error_code;

// What a failed call means to its caller, whatever the system that said it.
enum class SystemCondition {
  not_found = 1,        // nothing is at the name, or a folder on its way is missing
  access_denied,        // the account may not do it there
  not_permitted,        // the operation is not this account's to do
  exists,               // something is already at the name
  not_a_folder,         // a folder was named and a file is there (or on the way)
  is_a_folder,          // a file was named and a folder is there
  folder_not_empty,     // a folder to remove still holds names
  link_loop,            // the name leads through too many links
  name_too_long,        // the name or the path is longer than the system takes
  interrupted,          // a signal or a cancel ended the call before it did anything
  would_block,          // it cannot be done now without waiting
  cross_device,         // a move or link between two volumes
  closed_output,        // the reader of a pipe or a socket has gone
  too_many_open_files,  // this process or the machine holds all the handles it may
  no_space,             // the volume is full
  read_only,            // the volume takes no writes
  busy,                 // another holds it (a running program, a shared file)
  bad_handle,           // the handle is not an open one
  invalid_argument,     // the call was given what it does not take
};

// The category of the conditions: a system's code means a condition when the body that made it
// says so (condition_of_system_code), a generic error number by the C library's names.
const std::error_category& system_condition_category();

inline std::error_condition make_error_condition(SystemCondition condition) {
  return {static_cast<int>(condition), system_condition_category()};
}

// The system's own error for a condition, for a refusal the program makes in the system's words
// (a folder where a file was asked: "Is a directory (os error 21)" on Linux).
SystemError system_error_of(SystemCondition condition);

// What a code of std::system_category() means on this system: the body's rule (the error number
// on Linux, condition_of_windows_code on Windows).
std::optional<SystemCondition> condition_of_system_code(int code);
// What a generic error number (std::generic_category(), <cerrno>'s names) means; none for one
// no condition names.
std::optional<SystemCondition> condition_of_error_number(int number);
// What a Windows system error code (GetLastError, WSAGetLastError) means; none for one no
// condition names. The rule a Windows body's system codes are read by.
std::optional<SystemCondition> condition_of_windows_code(std::uint32_t code);

// The text of a system error, in its category's words, e.g. "Permission denied (os error 13)".
std::string os_error_text(const SystemError& error);
// The text of a failed write's error: a reader gone is told by closed_output's own error
// whichever of its codes the system answered (Windows has three), so that a caller tells it by
// one text.
std::string write_error_text(const SystemError& error);

}  // namespace korvel::files

template <>
struct std::is_error_condition_enum<korvel::files::SystemCondition> : std::true_type {};
