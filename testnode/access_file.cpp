#include "testnode/access_file.h"

#include <fmt/format.h>

#include "core/files/owner_only_file.h"
#include "core/result/result_try.h"
#include "core/toml/toml_write.h"

namespace korvel::testnode {

Result<std::string> access_file_text(const AccessFile& access) {
  auto host = toml_io::toml_string(access.host);
  if (!host) return with_context("host", host.error());
  auto token = toml_io::toml_string(access.token);
  if (!token) return with_context("token", token.error());
  std::string text = fmt::format("host = {}\nport = {}\ntoken = {}\ntls = {}\n", *host, access.port,
                                 *token, access.identity ? "true" : "false");
  if (access.identity) {
    text += fmt::format("identity = \"{}\"\n", identity::encode_identity_hex(*access.identity));
  }
  return text;
}

Status<> write_access_file(const std::filesystem::path& path, const AccessFile& access) {
  auto text = access_file_text(access);
  if (!text) return with_context("writing " + path.string(), text.error());
  KORVEL_TRY(files::create_parent_folders(path));
  auto replaced = files::replace_owner_only_file(path, *text, files::TempOnFailure::remove);
  if (!replaced) return replaced.error().to_error();
  return Unit{};
}

}  // namespace korvel::testnode
