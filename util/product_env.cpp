#include "util/product_env.h"

#include <cstdlib>

namespace korvel::env {

std::optional<std::string> read_prefixed(std::string_view suffix) {
  for (const std::string_view prefix : {kCurrentPrefix, kOlderPrefix}) {
    const std::string name = std::string(prefix) + std::string(suffix);
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace korvel::env
