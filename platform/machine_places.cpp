#include "platform/machine_places.h"

#include "platform/program_file_name.h"

namespace korvel::platform {

std::vector<NodeProgramPlace> node_program_places() {
  const std::string korveld = program_file_name("korveld");
  const std::string olmetd = program_file_name("olmetd");
  // A user folder that is not known, or refused, holds no install of this account's.
  const auto user = user_program_folder();
  std::vector<NodeProgramPlace> places;
  if (user) places.push_back({*user / korveld, true});
  places.push_back({machine_program_folder() / korveld, false});
  if (user) places.push_back({*user / olmetd, true});
  if (auto older = older_user_node_program()) places.push_back({*older, true});
  places.push_back({older_machine_program_folder() / olmetd, false});
  return places;
}

}  // namespace korvel::platform
