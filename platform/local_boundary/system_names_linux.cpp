#include "platform/local_boundary/system_names.h"

namespace korvel::platform::local_boundary {

const SystemNames& this_systems_names() {
  // What glibc searches when PATH is unset.
  static constexpr SystemNames kLinux{.variable_names_ignore_case = false,
                                      .search_path_variable = "PATH",
                                      .search_path_separator = ':',
                                      .default_search_path = "/bin:/usr/bin",
                                      .path_separators = "/",
                                      .absolute_entry = absolute_posix_entry};
  return kLinux;
}

}  // namespace korvel::platform::local_boundary
