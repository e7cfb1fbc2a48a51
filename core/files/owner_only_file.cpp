/*
 * Names the temporaries of a whole-file replacement, recognises them in a folder listing and
 * removes leftovers; the writing and each single removal are left to the system's own body. Naming
 * and parsing are inverses and must change together, since a leftover the parser does not take is
 * never removed. On Linux the replacement calls back into the cleanup here before it writes its
 * own temporary.
 */
#include "core/files/owner_only_file.h"

#include <cstdint>
#include <string>

#include "core/files/path_text.h"
#include "core/files/run_temporary.h"
#include "core/files/store.h"

namespace korvel::files {

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                         const RunIdentity& run) {
  std::filesystem::path temporary = target;
  // Appended to the file name itself, not as a new component, so the temporary stays in the
  // target's folder and can be renamed over it.
  temporary += "." + run_text(run) + std::string(kTemporarySuffix);
  return temporary;
}

std::optional<RunIdentity> temporary_owner(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_prefix(target_name.size());
  name.remove_suffix(kTemporarySuffix.size());
  // For target "a.json", "a.json.12-34.tmp" is down to ".12-34" here; "a.json.tmp" leaves nothing
  // and "a.json5.12.tmp" leaves "5.12", so neither is taken.
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  name.remove_prefix(1);
  return run_of_text(name);
}

Status<> create_parent_folders(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  if (folder.empty()) return Unit{};
  if (auto made = make_store_folders(folder, FileAccess::owner_only); !made) {
    return with_context("creating " + path_utf8(folder), made.error());
  }
  return Unit{};
}

Result<Unit, ReplaceError> replace_owner_only_file(const std::filesystem::path& target,
                                                   std::string_view bytes, TempOnFailure on_failure,
                                                   const ReplaceStepHook& at_step) {
  // The secret stays at its default, Secret::held: on Linux a mode that is not kept fails the
  // save.
  return replace_file_with_access(target, bytes, FileAccess::owner_only, on_failure, at_step);
}

void remove_temporaries(const std::filesystem::path& target, TemporariesOf whose) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string target_name = path_utf8(target.filename());
  const RunIdentity me = this_run();
  std::error_code error;
  // Best effort: a folder that cannot be listed, or an error midway, ends the loop unreported.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path path = it->path();
    const auto run = temporary_owner(path_utf8(path.filename()), target_name);
    if (!run) continue;
    // This run's, under either form of its name (the id alone where its start could not be read
    // when it was named): its own, which a read leaves to the thread that may be writing it. One
    // of this process's id with another start is an earlier run's, which has ended.
    const bool this_runs = run->pid == me.pid && (!run->start || run->start == me.start);
    // Another run's temporary stays while that run lives, as it may be saving.
    if (this_runs ? whose == TemporariesOf::ended_runs : !run_has_ended(*run)) continue;
    detail::remove_own_temporary(path);
  }
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  remove_temporaries(target, TemporariesOf::ended_runs_and_this_one);
}

Error ReplaceError::to_error() const {
  const char* verb = step == Step::writing ? "writing " : "replacing ";
  return Error{verb + path_utf8(path), cause};
}

}  // namespace korvel::files
