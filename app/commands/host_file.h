#pragma once

// Files of this machine that a command names. A path with a NUL in it is refused, since the
// system would act on the text before the NUL. Only regular files are opened for their content,
// and opening never waits: a FIFO or a device is refused rather than opened for good. Files
// written at a path the user names go through files::write_named_output instead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files/open_file.h"
#include "core/files/os_error.h"
#include "core/result/result.h"

namespace korvel::app {

inline constexpr std::string_view kNulInPath = "the path holds a NUL character";
inline constexpr std::string_view kNotRegularFile = "not a regular file";

bool holds_nul(std::string_view path);

// The path a command names as text, as the system's path: the UTF-8 text decoded
// (files::path_of_utf8), never read in the system's narrow code page, which names another file
// on Windows. The whole path is held to the system's rule of paths a user names, every step of
// it: a NUL anywhere is refused (kNulInPath), and on Windows a share, a device or a pipe, a
// device's name (CON, NUL, COM1, …), a stream, or a step ending in a dot or a space, which the
// system would drop (files::named_path_form_refusal: "{path} names a share on another machine,
// …"). Every command that takes a path of this machine takes it through this call; the error is
// the refusal's words, after which the caller says what was not done.
Result<std::filesystem::path> named_host_path(std::string_view text);

// Why a file could not be opened for its content: the system's error, or a path that names a
// folder, a link (when links are not followed), a FIFO, a socket or a device.
struct HostFileFault {
  bool not_regular = false;
  // The system's error text; "Is a directory" for a folder, "not a regular file" otherwise.
  std::string text;
};

// A regular file opened for blocking reads, with its status as opened: without following a link
// at its end, or (`follow_links`, for a file a listing showed) following only the user's own.
Result<files::OpenFile, HostFileFault> open_host_file_for_reading(const std::string& path,
                                                                  bool follow_links);

}  // namespace korvel::app
