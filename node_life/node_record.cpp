/*
 * Works out who runs the node from its settings, afresh on each call. read_node_runner() fetches
 * the text from the store and runner_in_text() parses it; no text means nobody, while a failed
 * read or parse is an error that names the path.
 */
#include "node_life/node_record.h"

#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/toml/toml_text.h"
#include "platform/program_file_name.h"

namespace korvel::node_life {

std::string_view runner_text(NodeRunner runner) {
  switch (runner) {
    case NodeRunner::nobody:
      return "nobody";
    case NodeRunner::desktop:
      return "desktop";
    case NodeRunner::service:
      return "service";
  }
  // Needed for a value outside the enum, which would otherwise run off the end of the function.
  return "nobody";
}

std::filesystem::path node_settings_path(const std::filesystem::path& dir) {
  return dir / "config" / "config.toml";
}

std::filesystem::path node_program_path(const std::filesystem::path& dir) {
  return dir / "bin" / platform::program_file_name("korveld");
}

Result<NodeRunner> runner_in_text(std::string_view settings) {
  try {
    const toml::table table = parse_toml_text(settings);
    const auto managed = table[kRunnerField].value<bool>();
    // A missing field leaves the optional empty, so it counts as service, just as `false` does.
    return managed && *managed ? NodeRunner::desktop : NodeRunner::service;
  } catch (const toml::parse_error& error) {
    // The parser's exception becomes an error value here, so callers handle a bad text like any
    // other failure.
    return Error{"the local node config is not valid TOML", std::string(error.description())};
  }
}

Result<NodeRunner> read_node_runner(const std::filesystem::path& dir) {
  const std::filesystem::path path = node_settings_path(dir);
  auto text = files::read_store_text(files::stores::kNodeConfig, path);
  if (!text) return Error{"reading " + files::path_utf8(path), text.error().error.full_text()};
  // The outer result says whether the read worked, the inner optional whether there was a text. A
  // text that is there but lacks the field goes on to the parser and gives service.
  if (!*text) return NodeRunner::nobody;
  auto runner = runner_in_text(**text);
  if (!runner) return Error{"reading " + files::path_utf8(path), runner.error().full_text()};
  return *runner;
}

}  // namespace korvel::node_life
