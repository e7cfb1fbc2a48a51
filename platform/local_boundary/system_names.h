#pragma once

// How this system spells what a child's environment and a program's lookup compare: the names
// of variables, the search path's separator, what makes one of its entries absolute. The rules
// of child_start.h and program_lookup.h are written once, on these; each system's body says
// what they are there.

#include <string_view>

namespace korvel::platform::local_boundary {

struct SystemNames {
  // Whether two variable names that differ only in ASCII case name one variable ("Path" and
  // "PATH" on Windows); Linux tells them apart.
  bool variable_names_ignore_case = false;
  // The variable that holds the search path, in the spelling a system gives when it has none of
  // its own to keep.
  std::string_view search_path_variable = "PATH";
  // Between two entries of a search path.
  char search_path_separator = ':';
  // What the system searches when the search path is unset.
  std::string_view default_search_path;
  // The characters that separate the parts of a path: a name holding one is never looked up.
  std::string_view path_separators = "/";
  // Whether an entry of a search path names a folder from the root, not from wherever a
  // program happens to run.
  bool (*absolute_entry)(std::string_view entry) = nullptr;
};

// The names of the system this program runs on (its body's).
const SystemNames& this_systems_names();

// "/usr/bin": an entry that starts at the root.
bool absolute_posix_entry(std::string_view entry);
// "C:\Tools" or "\\server\share\bin": a drive's root or a share; never "C:Tools" (relative to
// the drive's own folder) or "\Tools" (relative to the drive the program runs from).
bool absolute_windows_entry(std::string_view entry);

// Whether `a` and `b` name one variable on a system so spelt.
bool same_variable_name(std::string_view a, std::string_view b, const SystemNames& names);

}  // namespace korvel::platform::local_boundary
