#pragma once

// The mark a move that must not replace a held name leaves at the new name while it claims it, on
// a Linux file system that takes neither renameat2's flags nor a second name (exFAT, FAT, many
// FUSE file systems; name_moves_linux.h): the claim is a file of this run holding, whole,
//
//   "korvel move claim\n{run}\n{source}\n"
//
// the run that moves ("{pid}-{start}", run_identity.h) and the name the entry moves from. The
// rename that follows replaces the claim whole, so a reader sees the mark or the moved file, never
// a part. A run killed between the two leaves the mark at the name; whoever judges the name held
// next (Folder::holder_of) takes a mark of a run that has ended for that run's leftover and
// removes it. Anything else at the name is the user's and stays.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/files/run_identity.h"

namespace korvel::files {

// The most bytes a mark holds: its fixed words, a run and a name of 255 bytes, with room.
inline constexpr std::size_t kLongestMoveClaim = 512;

// The mark of a move by `run` from the entry named `source`.
std::string move_claim_mark(const RunIdentity& run, std::string_view source);

// The run a mark names when `content` is the whole of one (its source a name of 1 to 255 bytes
// with no '/', NUL or newline); none for any other content.
std::optional<RunIdentity> run_of_move_claim(std::string_view content);

}  // namespace korvel::files
