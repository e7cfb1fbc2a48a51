#pragma once

// Finding a program to run or to record. PATH is read here and nowhere else in the programs.
//
// What it checks, for each entry of PATH in order:
// - an empty or relative entry is skipped: it names whatever folder the program happens to run
//   in, which may be a folder another account fills;
// - a candidate is a regular file (after links) this account may execute;
// - the candidate passes the checks of a program file (program.h): the file, every folder on the
//   way to it and every link of the chain, each link's own folder included.
// A candidate that fails is refused with its reason and the search goes on to the next entry; a
// refused program is neither run nor recorded.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "platform/local_boundary/system_names.h"

namespace korvel::platform::local_boundary {

// The words of a refusal, as the boundary list names them.
inline constexpr std::string_view kOwnedByAnotherAccount = "belongs to another account";
inline constexpr std::string_view kWritableByAnotherAccount = "another account may write";

struct ProgramRefusal {
  std::filesystem::path path;  // the candidate as found in its PATH entry
  std::string reason;          // "it belongs to another account (uid 65534)", ...
  // "not using /x/claude: it belongs to another account (uid 65534)"
  std::string text() const;
};

struct ProgramLookup {
  // The absolute path of the first candidate that passed the checks.
  std::optional<std::filesystem::path> found;
  // Every candidate before it (or every one, when none passed) that was refused.
  std::vector<ProgramRefusal> refused;
};

// `name` (a bare name: one holding "/" is never looked up) on this program's PATH; PATH unset
// is the system's default search path. Where the system names programs by their endings
// (Windows: PATHEXT), each entry is looked into for the name with each of them.
ProgramLookup find_program(std::string_view name);
// The same on the given search path (entries separated where the system separates them: ":"
// here), on a system whose names are spelt as `names` says, with the program endings given
// (none: the name alone).
ProgramLookup find_program_in(std::string_view name, std::string_view search_path,
                              const SystemNames& names = this_systems_names(),
                              std::string_view program_endings = {});

// The file names a lookup tries for `name` in each entry, in order, given a list of program
// endings separated as the search path is (".COM;.EXE"): the name alone when the list is empty
// or the name already ends in one of them (in any case); else the name with each of them. A
// batch file's ending (".BAT", ".CMD") is never tried (program.h: none is started).
std::vector<std::string> candidate_names(std::string_view name, std::string_view program_endings,
                                         const SystemNames& names);

// This program's list of program endings (PATHEXT on Windows); none where the system has none.
std::optional<std::string> program_endings();

// Why `file`, a program about to be run or recorded, may have been chosen by another account;
// none when it passes the checks above.
std::optional<std::string> program_file_refusal(const std::filesystem::path& file);

// The entries of a search path in order, split where the system splits them (at ":" here), empty
// ones kept: for a caller that looks into each folder itself, checking nothing it finds.
std::vector<std::filesystem::path> search_path_entries(
    std::string_view search_path, const SystemNames& names = this_systems_names());

// The search path with its empty and relative entries left out: what a child is given.
std::string search_path_without_relative_entries(std::string_view search_path,
                                                 const SystemNames& names = this_systems_names());

// The search path with only its entries that pass program_folder_refusal (program.h): what a
// program gets that finds further programs itself on behalf of a library (the desktop's handler).
std::string search_path_of_checked_folders(std::string_view search_path,
                                           const SystemNames& names = this_systems_names());

// This program's PATH; none when it is unset.
std::optional<std::string> search_path();

}  // namespace korvel::platform::local_boundary
