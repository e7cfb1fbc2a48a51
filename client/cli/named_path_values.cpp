#include "client/cli/named_path_values.h"

#include <filesystem>
#include <variant>

#include "core/files/named_path_forms.h"
#include "core/files/path_text.h"

namespace korvel::cli {

std::optional<Exit> refused_path_value(const Matches& matches) {
  for (const Matches* level = &matches; level; level = level->subcommand.get()) {
    for (const MatchedArg& arg : level->args) {
      for (const Value& value : arg.values) {
        const auto* path = std::get_if<std::filesystem::path>(&value);
        if (!path) continue;
        if (auto refusal = files::named_path_form_refusal(files::path_utf8(*path),
                                                          files::this_systems_path_forms())) {
          return Exit{"Error: " + *refusal + "\n", true, 1};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace korvel::cli
