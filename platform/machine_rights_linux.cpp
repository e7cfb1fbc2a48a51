#include "platform/machine_rights_linux.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/account.h"
#include "core/files/file_uses.h"
#include "core/files/whole_read.h"
#include "platform/machine_rights.h"

namespace korvel::platform {

namespace detail {

namespace {

// The number of users a map's range may hold: every user id but (uid_t)-1, which names none.
constexpr std::uint64_t kAllUsers = 4294967295u;

// The words of a text, apart at spaces, tabs and line ends.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

bool is_number(std::string_view word, std::uint64_t expected) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && value == expected;
}

}  // namespace

bool is_machines_own_user_map(std::string_view uid_map) {
  // One range alone, the whole one, each user itself: a map of several ranges is another
  // namespace's, however much of the range it covers.
  const std::vector<std::string_view> words = words_of(uid_map);
  if (words.size() != 3) return false;
  return is_number(words[0], 0) && is_number(words[1], 0) && is_number(words[2], kAllUsers);
}

}  // namespace detail

namespace {

// The map as one line of words, for a refusal (the kernel writes only digits and blanks): its
// ranges apart by "; ", each range's three numbers by a space.
std::string shown_map(std::string_view uid_map) {
  std::string shown;
  std::size_t in_range = 0;
  for (std::string_view word : detail::words_of(uid_map)) {
    if (!shown.empty()) shown += in_range == 0 ? "; " : " ";
    shown += word;
    in_range = (in_range + 1) % 3;
  }
  return shown.substr(0, 200);
}

}  // namespace

MachineRights machine_rights() {
  if (files::effective_account() != files::root_account()) return {};
  // This process's folder of /proc by its number there, as the link "self" names it: the file
  // door follows no link in a folder another account owns, and /proc is one to the root of a
  // namespace where the machine's root is not mapped.
  const auto unknown = [](const std::string& why) {
    return MachineRights{false,
                         "whether this process's root is the machine's could not be told: " + why};
  };
  std::error_code failed;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self", failed);
  if (failed || self.empty() || self.has_parent_path()) {
    return unknown("/proc/self names no process folder");
  }
  const std::filesystem::path map_path = std::filesystem::path("/proc") / self / "uid_map";
  auto map = files::read_whole_file(map_path, files::uses::kProcessTableFile,
                                    files::ReadBytes::as_they_are);
  if (!map || !*map) {
    return unknown(fmt::format("reading {}: {}", map_path.string(),
                               map ? std::string("it is not there") : map.error().full_text()));
  }
  if (!detail::is_machines_own_user_map(**map)) {
    return {false, fmt::format("this process is root only in a user namespace (its user map is "
                               "\"{}\"), and a user namespace's root is not the machine's",
                               shown_map(**map))};
  }
  return {true, ""};
}

}  // namespace korvel::platform
