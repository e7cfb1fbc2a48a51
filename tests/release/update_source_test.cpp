// Which manifest the update commands follow: the options, then the local node's [update] table,
// then the release site.
#include <gtest/gtest.h>

#include <sstream>

#include "client/update/update_source.h"

namespace korvel::update {
namespace {

// Either part may be nullopt, so a case can set a token without a URL or a URL without a token.
settings::RemoteUpdateSettings configured(std::optional<std::string> url,
                                          std::optional<std::string> token) {
  settings::RemoteUpdateSettings s;
  s.manifest_url = std::move(url);
  s.token = std::move(token);
  return s;
}

TEST(UpdateSource, OptionsThenTheLocalNodeThenTheReleaseSite) {
  struct Case {
    UpdateSourceOptions options;
    std::optional<settings::RemoteUpdateSettings> settings;
    std::string url;
    std::optional<std::string> token;
  };
  // URL and token are resolved separately. A URL of blanks counts as unset, yet the token beside
  // it is still used. Spaces around a configured URL are dropped and manifest.json is added to its
  // directory. With version 1.2.3 given, a last path part of latest.json gives way to
  // manifest-1.2.3.json, and the token still comes from the settings although the URL came from
  // the options. Plain http passes in the last case because its host is loopback.
  const Case cases[] = {
      {{}, std::nullopt, "https://releases.korvel.dev/manifest.json", std::nullopt},
      {{},
       configured("  \n", "cfg-token"),
       "https://releases.korvel.dev/manifest.json",
       "cfg-token"},
      {{},
       configured(" https://mirror.example/r/ ", std::nullopt),
       "https://mirror.example/r/manifest.json",
       std::nullopt},
      {{"https://h/r/latest.json", false, std::nullopt, "1.2.3"},
       configured("https://x", "cfg"),
       "https://h/r/manifest-1.2.3.json",
       "cfg"},
      {{"http://127.0.0.1:8080", false, "opt-token", std::nullopt},
       configured(std::nullopt, "cfg"),
       "http://127.0.0.1:8080/manifest.json",
       "opt-token"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto source = resolve_update_source(c.options, c.settings, err);
    ASSERT_TRUE(source) << source.error().full_text();
    EXPECT_EQ(source->manifest_url, c.url);
    EXPECT_EQ(source->token, c.token);
    // No case sets the second option, so the note about --channel must not appear.
    EXPECT_EQ(err.str(), "");
  }
}

TEST(UpdateSource, PlainHttpElsewhereIsRefusedNamingWhereItCameFrom) {
  std::ostringstream err;
  // The second option is set here: its note is written to err even though the URL is refused.
  auto from_option = resolve_update_source(
      {"http://mirror.example/r", true, std::nullopt, std::nullopt}, std::nullopt, err);
  ASSERT_FALSE(from_option);
  EXPECT_EQ(from_option.error().message, "update URL from --from rejected");
  EXPECT_EQ(err.str(),
            "release channels are gone; Korvel follows one stable track - ignoring --channel\n");
  auto from_config =
      resolve_update_source({}, configured("http://mirror.example/r", std::nullopt), err);
  ASSERT_FALSE(from_config);
  // The refusal names the URL with manifest.json already added, so the text differs from what was
  // configured.
  EXPECT_EQ(from_config.error().full_text(),
            "update URL from the local node's [update].manifest_url rejected: refusing plain-http "
            "update URL http://mirror.example/r/manifest.json: use https (plain http is allowed "
            "only for a loopback host)");
}

// A manifest is only ever fetched: a file named in any form is refused before anything is read.
TEST(UpdateSource, AManifestFileIsNoSource) {
  // The two paths have no scheme and fail as URLs; the third fails on its scheme, so its cause
  // reads differently.
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/releases/manifest.json", "invalid update URL /srv/releases/manifest.json"},
      {"./manifest.json", "invalid update URL ./manifest.json"},
      {"file:///srv/releases/manifest.json",
       "refusing update URL file:///srv/releases/manifest.json: unsupported scheme file, use "
       "https"},
  };
  for (const auto& [from, cause] : cases) {
    std::ostringstream err;
    auto source =
        resolve_update_source({from, false, std::nullopt, std::nullopt}, std::nullopt, err);
    ASSERT_FALSE(source) << from;
    EXPECT_EQ(source.error().full_text(), "update URL from --from rejected: " + cause);
  }
}

}  // namespace
}  // namespace korvel::update
