// The rules of what a child is given of this program's environment, on the system's names.

#include <algorithm>
#include <array>

#include "core/files/os_error.h"
#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/program_lookup.h"

namespace korvel::platform::local_boundary {
namespace {

// OLMETD_ needs its own entry: OLMETD_PORT does not begin with OLMET_, as its sixth character is
// D, not the underscore.
constexpr std::array<std::string_view, 3> kProductPrefixes{"KORVEL_", "OLMET_", "OLMETD_"};
constexpr std::array<std::string_view, 4> kSecretEndings{"TOKEN", "SECRET", "KEY", "PASSWORD"};

bool starts_as(std::string_view name, std::string_view prefix, const SystemNames& names) {
  return name.size() >= prefix.size() &&
         same_variable_name(name.substr(0, prefix.size()), prefix, names);
}

// The length test must come first: for the name KEY and the ending TOKEN, 3 - 5 would wrap to a
// huge position and substr would throw.
bool ends_as(std::string_view name, std::string_view ending, const SystemNames& names) {
  return name.size() >= ending.size() &&
         same_variable_name(name.substr(name.size() - ending.size()), ending, names);
}

bool is_product_variable(std::string_view name, const SystemNames& names) {
  return std::any_of(kProductPrefixes.begin(), kProductPrefixes.end(),
                     [&](std::string_view prefix) { return starts_as(name, prefix, names); });
}

bool named_in(const std::vector<std::string>& list, std::string_view name,
              const SystemNames& names) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& listed) {
    return same_variable_name(listed, name, names);
  });
}

// The order decides. A name in also_withheld is held back even when handed_on or secrets_received
// would let it through; a name without a product prefix then passes. With neither blanket choice,
// KORVEL_LOG is given, and KORVEL_API_TOKEN only if it is listed in secrets_received.
bool withheld(const ChildEnvironment& declared, std::string_view name, const SystemNames& names) {
  if (named_in(declared.also_withheld, name, names)) return true;
  if (!is_product_variable(name, names)) return false;
  if (declared.product == ProductVariables::withheld) return true;
  if (declared.product == ProductVariables::handed_on) return false;
  return is_product_secret(name, names) && !named_in(declared.secrets_received, name, names);
}

}  // namespace

bool is_product_secret(std::string_view name, const SystemNames& names) {
  return is_product_variable(name, names) &&
         std::any_of(kSecretEndings.begin(), kSecretEndings.end(),
                     [&](std::string_view ending) { return ends_as(name, ending, names); });
}

// A refusal in words wins over the code, which is turned into text only when there are no such
// words.
std::string StartFailure::reason() const {
  if (!refusal.empty()) return refusal;
  return files::os_error_text(code);
}

std::vector<std::string> child_environment(const ChildEnvironment& declared,
                                           const std::vector<std::string>& from,
                                           const SystemNames& names) {
  std::vector<std::string> given;
  for (const std::string& entry : from) {
    // An entry without '=' becomes its own name whole, as find gives npos; one that starts with
    // '=' gets an empty name, which fits no product prefix.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (withheld(declared, name, names)) continue;
    // The size test leaves out an entry with no '=', which has no value to cut at name.size() + 1.
    if (same_variable_name(name, names.search_path_variable, names) && name.size() < entry.size()) {
      const std::string_view value = std::string_view(entry).substr(name.size() + 1);
      // The name is written back as the entry spelled it, not as names.search_path_variable does.
      given.push_back(std::string(name) + "=" +
                      (declared.search_path == PathEntries::of_checked_folders
                           ? search_path_of_checked_folders(value, names)
                           : search_path_without_relative_entries(value, names)));
      // Without this the unfiltered search path would be added as a second entry.
      continue;
    }
    given.push_back(entry);
  }
  return given;
}

}  // namespace korvel::platform::local_boundary
