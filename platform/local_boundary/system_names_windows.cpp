#include "platform/local_boundary/system_names.h"

namespace korvel::platform::local_boundary {

const SystemNames& this_systems_names() {
  // Windows searches its own folders when Path is unset: no default is taken for it here.
  static constexpr SystemNames kWindows{.variable_names_ignore_case = true,
                                        .search_path_variable = "Path",
                                        .search_path_separator = ';',
                                        .default_search_path = "",
                                        .path_separators = "\\/",
                                        .absolute_entry = absolute_windows_entry};
  return kWindows;
}

}  // namespace korvel::platform::local_boundary
