/*
 * Moves an unreadable file to a time-stamped name in its own folder. set_aside_unreadable_told
 * does the work: it looks for a free name, renames without replacing, and pairs a failure with the
 * system's words. The other two forms pass through it and keep only the error.
 */
#include "core/files/set_aside.h"

#include <chrono>
#include <string>

#include "core/files/os_error.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

constexpr int kMostTries = 1000;

}  // namespace

Result<std::filesystem::path, AsideRefusal> set_aside_unreadable_told(const Folder& folder,
                                                                      const Name& name) {
  using Told = Result<std::filesystem::path, AsideRefusal>;
  // A failure of the folder's names its path first and the system's words after it.
  const auto refused = [](Error error) {
    // Copied out before the error is moved from on the next line.
    std::string words = error.subject ? error.subject->words : error.full_text();
    return Told(AsideRefusal{std::move(error), std::move(words)});
  };
  const auto refused_as = [](Error error, SystemCondition condition) {
    return Told(AsideRefusal{std::move(error), os_error_text(system_error_of(condition))});
  };
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string base = name.text() + ".unreadable-" + std::to_string(seconds);
  for (int n = 1; n <= kMostTries; ++n) {
    // The first try has no number: "a.toml" at second 1700000000 gives
    // "a.toml.unreadable-1700000000", and the next ends in "-2", not "-1".
    auto aside = Name::of(n > 1 ? base + "-" + std::to_string(n) : base);
    if (!aside) return refused_as(std::move(aside).error(), SystemCondition::name_too_long);
    auto held = folder.holder_of(*aside);
    if (!held) return refused(std::move(held).error());
    if (*held) continue;
    // Refused when the name was taken since the look: never over an earlier copy.
    auto renamed = folder.rename(name, *aside, OnNameHeld::refuse);
    if (renamed) return folder.path() / path_of_utf8(aside->text());
    // The file already has its new name here and a later step failed, so another try would find
    // nothing under the old one.
    if (renamed.error().renamed) return refused(std::move(renamed).error());
    auto taken = folder.status_of(*aside);
    if (!taken) return refused(std::move(taken).error());
    // Still free, so the name was not what stopped the rename and another number would not help.
    // If it is taken now, the loop goes on to the next number.
    if (!*taken) {
      std::string words = os_error_text(renamed.error().system);
      return Told(AsideRefusal{std::move(renamed).error(), std::move(words)});
    }
  }
  return refused_as(make_error("no free name to keep " + name.text() + " aside under"),
                    SystemCondition::exists);
}

Result<std::filesystem::path> set_aside_unreadable(const Folder& folder, const Name& name) {
  auto aside = set_aside_unreadable_told(folder, name);
  if (!aside) return std::move(aside).error().error;
  return std::move(*aside);
}

// A bare file name such as "a.toml" has no parent path, so "." is opened as its folder.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path,
                                                   const FolderUse& holder) {
  KORVEL_ASSIGN_OR_RETURN(const Name name, Name::of(path_utf8(path.filename())));
  KORVEL_ASSIGN_OR_RETURN(
      const Folder folder,
      Folder::open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."),
                   holder));
  return set_aside_unreadable(folder, name);
}

}  // namespace korvel::files
