#pragma once

// The names of a program's stages beside its target, the same on every system:
// "{target_name}.new-{run}-{random}", the run its process's id and start ("{pid}-{start}",
// core/files/run_identity.h; an earlier release's the id alone), and of a program in use moved
// aside for the new one, "{target_name}.old-{ticks}".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/files/run_identity.h"

namespace korvel::platform::local_boundary::detail {

// A fresh stage's path beside `target`, for the run `run` (this one), with a random part of its
// own.
std::filesystem::path stage_path(const std::filesystem::path& target,
                                 const files::RunIdentity& run);

// The run in "{target_name}.new-{run}-{random}", when `name` has that form.
std::optional<files::RunIdentity> stage_owner(std::string_view name, std::string_view target_name);

// Whether a stage named `name` is one a run that has ended left beside `target_name`: never this
// run's, nor one of a run still going.
bool stage_of_an_ended_run(std::string_view name, std::string_view target_name);

// "{target}.old-{ticks}": where a program in use is moved aside for the one put in its place.
std::filesystem::path moved_aside_path(const std::filesystem::path& target, std::uint64_t ticks);

// Whether `name` is one of the target's moved-aside programs ("{target_name}.old-{digits}").
bool is_moved_aside(std::string_view name, std::string_view target_name);

// How many fresh names a stage is tried under before the last refusal stands.
inline constexpr int kStageNameTries = 16;

}  // namespace korvel::platform::local_boundary::detail
