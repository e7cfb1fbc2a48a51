#pragma once

// The forms of a path a peer or the user names that reach past this machine's files, refused
// before anything is opened. On Windows: a share ("\\host\share\…", "\\?\UNC\host\share\…"),
// whose open sends this account's credentials to that host; the device namespace ("\\.\pipe\…",
// "\\.\COM1", "\\?\GLOBALROOT\…"), where a pipe's server may take on the caller's identity; a
// reserved device name in any folder ("NUL", "con.txt", "COM1", "lpt2.log"); a stream of a
// file ("notes.txt:hidden"); a name that ends with a dot or a space ("notes.", "folder \x"),
// which Windows' paths drop, so that it would reach another file; a drive's relative path
// ("C:notes.txt", "C:"), which names a place in whatever that drive's current folder is. A
// drive's path in its long form
// ("\\?\C:\…") is a file's path. Linux has none of these: a path there names a file system's file
// ("//host" is "/host").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::files {

enum class PathForms { posix, windows };

// The path forms of the system this program runs on (its body's).
PathForms this_systems_path_forms();

// Why `path`, in the forms of `forms`, is no file to open, in words after the path ("{path} names
// a share on another machine, …"); none when it names a file of this machine's file systems.
std::optional<std::string> named_path_form_refusal(std::string_view path, PathForms forms);
// The same words without the path in front ("names a share on another machine, …").
std::optional<std::string> named_path_form_words(std::string_view path, PathForms forms);

// `path` spelt as the plain drive path it names, so that each spelling of a file reaches that
// file. In the forms of Windows: "/" as the separator it is there ("C:/x/y.toml" is "C:\x\y.toml"),
// and a drive's path in its long form as that path ("\\?\C:\x" is "C:\x"); any other form as it
// is but for its separators. Linux's forms: as it is.
std::filesystem::path plain_drive_path(const std::filesystem::path& path, PathForms forms);

}  // namespace korvel::files
