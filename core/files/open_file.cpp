// The open file's rules, written once on the calls each system's body makes: the words of a
// file's kind, a window read whole, a close that tells its failure, the forms a named path is
// refused in before anything is opened, and the walk to a named file with its links followed hop
// by hop.

#include "core/files/open_file.h"

#include <fmt/format.h>

#include "core/files/durable_copy.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_rules.h"
#include "core/files/link_hops.h"
#include "core/files/named_path_forms.h"
#include "core/files/native_access.h"
#include "core/files/own_folders.h"
#include "core/files/path_text.h"

namespace korvel::files {

std::string_view file_kind_words(FileKind kind) {
  switch (kind) {
    case FileKind::regular:
      return "a regular file";
    case FileKind::folder:
      return "a folder";
    case FileKind::link:
      return "a symbolic link";
    case FileKind::fifo:
      return "a FIFO";
    case FileKind::character_device:
      return "a character device";
    case FileKind::block_device:
      return "a block device";
    case FileKind::socket:
      return "a socket";
    case FileKind::other:
      break;
  }
  return "not a regular file";
}

namespace {

// The words after the path of a refusal of what is not a regular file, before the kind's words.
constexpr std::string_view kNotRegularWords = "is not a regular file: it is ";

std::string joint_of(PathRefusal form) {
  switch (form) {
    case PathRefusal::path_then_words:
      break;
    case PathRefusal::path_then_system_words:
      return ": ";
    case PathRefusal::not_a_regular_file:
      return " " + std::string(kNotRegularWords);
  }
  return " ";
}

}  // namespace

Error path_refusal(PathRefusal kind, std::string shown, std::string words) {
  Error refusal = path_failure(kind, std::move(shown), std::move(words));
  refusal.kind = kind;
  return refusal;
}

Error path_failure(PathRefusal form, std::string shown, std::string words) {
  Error failure(shown + joint_of(form) + words);
  failure.subject = ErrorSubject{std::move(shown), std::move(words)};
  return failure;
}

std::string words_after(const std::filesystem::path& path, const Error& failure) {
  if (!failure.subject || failure.subject->name != path_utf8(path)) return failure.full_text();
  std::string words = failure.is(PathRefusal::not_a_regular_file)
                          ? std::string(kNotRegularWords) + failure.subject->words
                          : failure.subject->words;
  if (!failure.causes.empty()) words += ": " + failure.cause_text();
  return words;
}

Result<std::string> OpenFile::read_window(std::uint64_t offset, std::size_t size) const {
  std::string out(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    auto n = read_at(offset + filled, std::span<char>(out.data() + filled, size - filled));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

Status<> OpenFile::copy_into(OpenFile& to, StopToken stop) const {
  return copy_contents(fd_.get(), to.fd_.get(), stop);
}

Status<> OpenFile::close() {
  if (const SystemError failed = fd_.close()) return make_error(os_error_text(failed));
  return Unit{};
}

namespace {

// A refusal that names another path than the one asked for: its words are kept whole. The
// words of its subject become those after the path, as a failure of no kind has them.
Error about_another_path(Error refusal) {
  if (refusal.is(PathRefusal::not_a_regular_file) && refusal.subject) {
    refusal.subject->words = std::string(kNotRegularWords) + refusal.subject->words;
  }
  if (refusal.is(PathRefusal::path_then_words) || refusal.is(PathRefusal::path_then_system_words) ||
      refusal.is(PathRefusal::not_a_regular_file)) {
    refusal.kind = {};
  }
  return refusal;
}

// Each link of the chain followed only from a folder that is the user's own to change, the file
// at its end opened beneath the folder that holds it.
Result<OpenFile> open_in_own_folders(const std::filesystem::path& path, const FileUse& use,
                                     detail::LinkHops& hops, bool through_link) {
  const std::string shown = path_utf8(path);
  auto place = detail::named_place(path);
  if (!place) return std::move(place).error();
  auto walked = detail::walk_to_folder(place->folder, uses::kUserNamedFolder);
  if (!walked) return about_another_path(std::move(walked).error().error);
  const Folder& folder = walked->folder;
  const Name& name = place->name;
  // The folder names the file by its own path, which may be spelt otherwise ("./x" for "x").
  const bool spelt_as_asked = path_utf8(folder.path() / path_of_utf8(name.text())) == shown;
  const auto as_folder_names_it = [&](Error refusal) {
    return spelt_as_asked ? refusal : about_another_path(std::move(refusal));
  };
  auto found = folder.status_of(name);
  if (!found) return as_folder_names_it(std::move(found).error());
  if (!*found) {
    return path_refusal(PathRefusal::path_then_system_words, shown,
                        os_error_text(system_error_of(SystemCondition::not_found)));
  }
  if ((*found)->kind != FileKind::link) {
    // Looked at first, so that a device is never opened (an open alone can act on one).
    if ((*found)->kind != FileKind::regular) {
      return detail::kind_refusal(shown, (*found)->kind);
    }
    // A link is followed only through folders that are this account's alone: at its end too,
    // where another account could swap the file the link leads to.
    if (through_link && !walked->only_mine) {
      return path_refusal(PathRefusal::path_then_words, shown,
                          "is reached through a symbolic link but lies in a folder another account "
                          "may change" +
                              (walked->loose ? walked->loose->note : std::string()) +
                              ", so the link is not followed");
    }
    auto opened = folder.open_file(name, use);
    if (!opened) return as_folder_names_it(std::move(opened).error());
    return opened;
  }
  if (use.links != FileLinks::followed_in_own_folders) {
    return path_refusal(PathRefusal::path_then_words, shown,
                        "is a symbolic link, which is not followed");
  }
  if (!walked->only_mine) {
    return path_refusal(PathRefusal::path_then_words, shown,
                        "is a symbolic link in a folder another account may change" +
                            (walked->loose ? walked->loose->note : std::string()) +
                            ", which is not followed");
  }
  auto to = hops.next(NativeAccess::handle(folder), name.text());
  if (!to) {
    switch (to.error().kind) {
      case detail::LinkStop::Kind::too_many:
        return path_refusal(PathRefusal::path_then_words, shown, "is a chain of too many links");
      case detail::LinkStop::Kind::too_long:
      case detail::LinkStop::Kind::not_read:
        return path_refusal(PathRefusal::path_then_system_words, shown,
                            "its link could not be read");
      case detail::LinkStop::Kind::not_followed_here:
        break;
    }
    return path_refusal(PathRefusal::path_then_words, shown,
                        "is a symbolic link, which is not followed");
  }
  auto at_end = open_in_own_folders(detail::link_destination(place->folder, *to), use, hops, true);
  if (!at_end) return about_another_path(std::move(at_end).error());
  return at_end;
}

}  // namespace

Result<OpenFile> open_named_file(const std::filesystem::path& path, const FileUse& use) {
  const std::string shown = path_utf8(path);
  if (use.opening != FileOpening::read) {
    return path_refusal(PathRefusal::path_then_system_words, shown,
                        fmt::format("{} is not opened for reading", use.purpose));
  }
  if (auto refusal = named_path_form_words(shown, this_systems_path_forms())) {
    return path_refusal(PathRefusal::path_then_words, shown, std::move(*refusal));
  }
  // Reached one folder at a time: a link on the way is followed only from the user's own folders.
  detail::LinkHops hops;
  return open_in_own_folders(path, use, hops, false);
}

Error named_file_refusal_cause(const std::filesystem::path& path, Error refusal) {
  if (!refusal.subject || refusal.subject->name != path_utf8(path)) return refusal;
  std::string& words = refusal.subject->words;
  if (refusal.is(PathRefusal::not_a_regular_file)) {
    refusal.message = "not a regular file: the path leads to " + words;
  } else if (refusal.is(PathRefusal::path_then_system_words)) {
    refusal.message = words;
  } else if (refusal.is(PathRefusal::path_then_words)) {
    refusal.message = "it " + words;
  } else {
    return refusal;
  }
  // Its words no longer begin with the path.
  refusal.kind = ErrorKind{};
  refusal.subject.reset();
  return refusal;
}

}  // namespace korvel::files
