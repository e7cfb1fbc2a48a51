// Tokens, keys, passwords and one-time codes travel to the node and into the application's own
// files, but never into a diagnostic text, which may end up in a log.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "protocol/app_files.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/messages.h"

namespace korvel::testing {
namespace {

enum class ReadAs { ClientMessage, ServerMessage, AccountFile };

struct SecretCase {
  ReadAs read;
  std::string text;
  std::vector<std::string_view> hidden;  // never in the diagnostic text
  std::vector<std::string_view> shown;   // always in it
};

Result<std::string> diagnostic_of(ReadAs read, const std::string& text) {
  switch (read) {
    case ReadAs::ClientMessage: {
      auto m = read_client_message(text);
      if (!m) return Error{m.error().to_string()};
      return diagnostic_text(*m);
    }
    case ReadAs::ServerMessage: {
      auto m = read_server_message(text);
      if (!m) return Error{m.error().to_string()};
      return diagnostic_text(*m);
    }
    case ReadAs::AccountFile: {
      auto file = codec::read_json_text_document<proto::AccountFile>(text);
      if (!file) return Error{file.error().to_string()};
      return codec::diagnostic_text(*file);
    }
  }
  return Error{"no such reader"};
}

TEST(Secrets, NeverShownInDiagnosticText) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string at = "2025-01-15T10:30:00Z";
  const std::string connection = R"({"id":")" + id +
                                 R"(","name":"box","host":"h","username":"u",)"
                                 R"("auth":{"method":"agent"},"created_at":")" +
                                 at + R"(","updated_at":")" + at + R"("})";
  const SecretCase cases[] = {
      // The application's sign-in: the token and the verifier of a pending sign-in are
      // hidden, the installation's id and the sign-in's state are not.
      {ReadAs::AccountFile,
       R"({"token":"tok-123","install_id":"id-9","pending_oauth":)"
       R"({"client":"korvel","code_verifier":"ver-456","state":"st-7","created_at":1}})",
       {"tok-123", "ver-456"},
       {"id-9", "st-7"}},
      // Factory shares: the link's code going out and the credential coming back.
      {ReadAs::ClientMessage,
       R"({"type":"accept_factory_share","link":"korvel://factory-share?c=sekrit","label":"l","request_id":"q"})",
       {"sekrit"},
       {}},
      {ReadAs::ServerMessage,
       R"({"type":"factory_share_joined","ok":true,"credential":"sekrit"})",
       {"sekrit"},
       {}},
      // Forge tokens, keys and the app manifest's one-time code.
      {ReadAs::ClientMessage,
       R"({"type":"set_github_token","account_id":")" + id +
           R"(","token":"ghp_1","source":"pasted"})",
       {"ghp_1"},
       {"[redacted]"}},
      {ReadAs::ClientMessage,
       R"({"type":"set_github_app","account_id":")" + id +
           R"(","app_id":7,"private_key":"-----BEGIN"})",
       {"-----BEGIN"},
       {"[redacted]"}},
      {ReadAs::ClientMessage,
       R"({"type":"create_github_app_from_manifest","account_id":")" + id + R"(","code":"c0de"})",
       {"c0de"},
       {"[redacted]"}},
      {ReadAs::ClientMessage,
       R"({"type":"set_gitlab_token","account_id":")" + id + R"(","token":"glpat-1"})",
       {"glpat-1"},
       {"[redacted]"}},
      {ReadAs::ClientMessage,
       R"({"type":"set_azure_devops_token","account_id":")" + id + R"(","token":"pat-1"})",
       {"pat-1"},
       {"[redacted]"}},
      // The voice service's key.
      {ReadAs::ClientMessage,
       R"({"type":"set_voice_config","config":{"has_api_key":true},"api_key":"k-1"})",
       {"k-1"},
       {"api_key: Some([redacted])"}},
      // SSH passwords, passphrases and keys.
      {ReadAs::ClientMessage,
       R"({"type":"save_ssh_connection","password":"pw1","passphrase":"pp1","private_key":"pk1",)"
       R"("connection":)" +
           connection + "}",
       {"pw1", "pp1", "pk1"},
       {}},
      {ReadAs::ClientMessage,
       R"({"type":"install_ssh_key","id":")" + id + R"(","password":"pw2"})",
       {"pw2"},
       {}},
      // A time tracker's token: the field is named, its value is not shown.
      {ReadAs::ClientMessage,
       R"({"type":"import_toggl","api_token":"secret-token","from":"2026-10-19T08:00:00Z","to":"2026-10-19T08:00:00Z"})",
       {"secret-token"},
       {"api_token"}},
      // Update tokens, in a request and inside settings.
      {ReadAs::ClientMessage,
       R"({"type":"daemon_self_update_from_url","manifest_url":"u","token":"tok1","refresh_artifacts":true})",
       {"tok1"},
       {}},
      {ReadAs::ClientMessage,
       R"({"type":"set_remote_update_settings","settings":{"token":"tok1"}})",
       {"tok1"},
       {}},
  };
  for (const SecretCase& c : cases) {
    const auto shown = diagnostic_of(c.read, c.text);
    ASSERT_TRUE(shown) << c.text << ": " << shown.error().message;
    for (std::string_view secret : c.hidden) {
      EXPECT_EQ(shown->find(secret), std::string::npos) << secret << " in " << *shown;
    }
    for (std::string_view text : c.shown) {
      EXPECT_NE(shown->find(text), std::string::npos) << text << " not in " << *shown;
    }
  }
}

}  // namespace
}  // namespace korvel::testing
