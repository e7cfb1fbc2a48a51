// The words of what a file system refuses, for every body alike.

#include "core/files/file_system_refusal.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/files/open_file.h"

namespace korvel::files {

namespace {

// Takes the bare kind and adds the words around it, so a caller that passes a whole phrase would
// have it doubled: "vfat" gives "the file system there (vfat)".
std::string file_system_there(std::string_view kind) {
  return fmt::format("the file system there ({})", kind);
}

// Control characters are not in this set, as characters_no_disk_name_takes tests them by value.
// name_not_taken_words spells the same eight characters out by hand, so a change to one needs the
// other changed too.
constexpr std::string_view kRefusedInNames = "\"*:<>?\\|";

}  // namespace

// Both modes print in octal with at least four digits: 384 shows as 0600. The width is only a
// minimum, so file type bits left in would show as well, 0100644 as 100644.
std::string mode_not_kept_words(std::string_view kind, std::uint32_t asked, std::uint32_t shown) {
  return fmt::format(
      "{} does not keep the owner-only mode {:04o}: it shows {:04o}, which lets other accounts "
      "read it; nothing was saved. Mount it with an option that gives its files to their owner "
      "alone (such as umask=077, or fmask=0177 and dmask=0077), or choose a folder on another file "
      "system",
      file_system_there(kind), asked, shown);
}

std::string mode_not_set_words(std::string_view kind, std::uint32_t asked,
                               std::string_view system_words) {
  return fmt::format(
      "{} sets no mode: giving it the owner-only mode {:04o} was refused ({}), so it cannot be "
      "kept from other accounts; nothing was saved. Mount it with a driver that keeps modes, or "
      "with options that show its files as their owner's alone (such as fmask=0177 and "
      "dmask=0077), or choose a folder on another file system",
      file_system_there(kind), asked, system_words);
}

std::string shown_as_another_account_words(std::string_view kind, const AccountId& shown) {
  return fmt::format(
      "{} shows what is made there as another account's ({}), as a disk mounted for that account "
      "does, so nothing made there is this account's own; nothing was saved. Mount it for this "
      "account ({}), or choose a folder on another file system",
      file_system_there(kind), account_words(shown), account_words(this_account()));
}

// Answers a phrase that fits after "holds" in name_not_taken_words, or none for an empty name or
// one with nothing refused in it.
std::optional<std::string> characters_no_disk_name_takes(std::string_view name) {
  std::vector<char> found;
  bool control = false;
  for (const char c : name) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, below 0x20,
    // and every accented name would count as holding a control character.
    if (static_cast<unsigned char>(c) < 0x20) {
      control = true;
    } else if (kRefusedInNames.find(c) != std::string_view::npos &&
               std::find(found.begin(), found.end(), c) == found.end()) {
      // Each character is kept once, in the order it first appears.
      found.push_back(c);
    }
  }
  if (found.empty() && !control) return std::nullopt;
  std::vector<std::string> words;
  for (const char c : found) words.push_back(fmt::format("\"{}\"", c));
  // Named last and once, wherever and however often control characters stand in the name, and
  // never printed raw.
  if (control) words.emplace_back("a control character");
  std::string out;
  for (std::size_t at = 0; at < words.size(); ++at) {
    // Only the last word is joined by "or": a name holding <, : and a tab gives "<", ":" or a
    // control character.
    if (at > 0) out += at + 1 == words.size() ? " or " : ", ";
    out += words[at];
  }
  return out;
}

std::string name_not_taken_words(std::string_view kind, std::string_view characters) {
  return fmt::format(
      "{} takes no name that holds {} (as FAT, exFAT and NTFS take none that holds \" * : < > ? "
      "\\ | or a control character); nothing was saved. Choose a name without it",
      file_system_there(kind), characters);
}

std::string read_only_words(std::string_view kind) {
  return fmt::format(
      "{} is mounted read-only; nothing was saved. Mount it read-write, or choose a folder on "
      "another file system",
      file_system_there(kind));
}

Error file_system_refusal(FileSystemRefusal kind, std::string shown, std::string words) {
  Error refusal =
      path_failure(PathRefusal::path_then_system_words, std::move(shown), std::move(words));
  // Set after path_failure has built the error, so that this kind is the one that stays; said_at
  // and is_file_system_refusal go by it.
  refusal.kind = kind;
  return refusal;
}

// Names the same kinds as the loop in said_at. A new kind has to go into both: left out here,
// file_system_refusal_words answers none for it; left out there, said_at turns it into a plain
// path refusal.
bool is_file_system_refusal(const Error& failure) {
  return failure.is(FileSystemRefusal::mode_not_kept) ||
         failure.is(FileSystemRefusal::mode_not_set) ||
         failure.is(FileSystemRefusal::shown_as_another_account) ||
         failure.is(FileSystemRefusal::name_not_taken) ||
         failure.is(FileSystemRefusal::read_only) ||
         failure.is(FileSystemRefusal::access_unchecked);
}

// Puts a cause under the path to be shown and keeps its kind, so a caller can still tell a file
// system's refusal after the rewording.
Error said_at(std::string shown, const Error& cause) {
  for (const FileSystemRefusal kind :
       {FileSystemRefusal::mode_not_kept, FileSystemRefusal::mode_not_set,
        FileSystemRefusal::shown_as_another_account, FileSystemRefusal::name_not_taken,
        FileSystemRefusal::read_only, FileSystemRefusal::access_unchecked}) {
    if (cause.is(kind)) return file_system_refusal(kind, std::move(shown), cause.full_text());
  }
  return path_refusal(PathRefusal::path_then_system_words, std::move(shown), cause.full_text());
}

std::optional<std::string> file_system_refusal_words(const Error& failure) {
  // The kind alone is not enough: an error without a subject has no words to take, and reading
  // them would dereference an empty value.
  if (!is_file_system_refusal(failure) || !failure.subject) return std::nullopt;
  return failure.subject->words;
}

}  // namespace korvel::files
