#include "client/main/environment.h"

#include <map>
#include <set>

#include "core/product_env.h"
#include "core/text/utf8.h"
#include "platform/environment_variables.h"

namespace korvel::entry {

namespace {

bool has_product_prefix(std::string_view name) {
  return name.starts_with(kCurrentEnvPrefix) || name.starts_with(kOlderEnvPrefix);
}

std::vector<EnvVar> process_environment() {
  std::vector<EnvVar> vars;
  for (auto& [name, value] : platform::environment_variables()) {
    vars.push_back({std::move(name), std::move(value)});
  }
  return vars;
}

}  // namespace

std::vector<EnvVar> legacy_env_carry_over(const std::vector<EnvVar>& environment) {
  std::map<std::string, std::string> table;
  std::set<std::string> suffixes;
  for (const EnvVar& var : environment) {
    if (!is_valid_utf8(var.name) || !is_valid_utf8(var.value)) continue;
    table[var.name] = var.value;
    if (var.name.starts_with(kCurrentEnvPrefix)) {
      suffixes.insert(var.name.substr(kCurrentEnvPrefix.size()));
    } else if (var.name.starts_with(kOlderEnvPrefix)) {
      suffixes.insert(var.name.substr(kOlderEnvPrefix.size()));
    }
  }
  for (const std::string& suffix : suffixes) {
    const std::string current = std::string(kCurrentEnvPrefix) + suffix;
    const std::string older = std::string(kOlderEnvPrefix) + suffix;
    const auto found = table.find(current);
    std::string value = found != table.end() ? found->second : table.at(older);
    table[current] = value;
    table[older] = std::move(value);
  }
  std::vector<EnvVar> writes;
  for (auto& [name, value] : table) {
    if (has_product_prefix(name)) writes.push_back({name, value});
  }
  return writes;
}

void carry_over_legacy_env() {
  for (const EnvVar& var : legacy_env_carry_over(process_environment())) {
    (void)platform::set_environment_variable(var.name, var.value);
  }
}

}  // namespace korvel::entry
