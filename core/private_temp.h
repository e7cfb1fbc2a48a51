#pragma once

// A fresh folder that only this account can enter, for files handed to another process of the
// same user (an update script, a pairing code): created owner-only before anything is written
// into it, so no other account ever sees its content.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result/result.h"

namespace korvel {

// Creates "{base}/{prefix}-{random UUID}" with mode 0700; the base folder must exist. Error:
// "create {path} failed: {cause}".
Result<std::filesystem::path> create_private_temp_dir(const std::filesystem::path& base,
                                                      std::string_view prefix);

// The same, named by this run: "{base}/{prefix}-{this process's id}.{32 random hex digits}", for
// a folder that is of no use once the run has ended (a code handed on for one change), so that
// what a killed run left is known for its.
Result<std::filesystem::path> create_run_private_temp_dir(const std::filesystem::path& base,
                                                          std::string_view prefix);

// Removes the folders (and their files) of this account that create_run_private_temp_dir made in
// `base` with `prefix` for runs that have ended; never one of a run still going. A base that
// cannot be listed keeps them.
void remove_private_temp_dirs_of_ended_runs(const std::filesystem::path& base,
                                            std::string_view prefix);

// Removes the folders of this account named "{prefix}-{UUID}" in `base` (create_private_temp_dir's
// names) that hold nothing but a file named `only_file` and have not changed for `age`: what a run
// long over left when no run name told its own. One of another account's, a link, one that may be
// entered by others or holds anything else is kept.
void remove_aged_private_temp_dirs(const std::filesystem::path& base, std::string_view prefix,
                                   std::string_view only_file, std::chrono::seconds age);

}  // namespace korvel
