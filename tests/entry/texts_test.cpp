// Fixed texts: factory-share tool names, the identity lines, the release notice, the banner and the
// log filter.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/commands/agent_facing/display_names.h"
#include "client/commands/credentials/identity_show.h"
#include "client/main/banner.h"
#include "client/main/logging.h"
#include "client/main/update_check.h"

namespace korvel::entry {
namespace {

using commands::identity_show_text;
using commands::is_factory_share_tool;

// The match is exact. One word missing, an unlisted verb, upper case or a trailing space each make
// it fail, so a test by prefix or without regard to case would break these rows.
TEST(DisplayNames, FactoryShareToolsByTheirWholeName) {
  const struct {
    std::string_view name;
    bool share_tool;
  } cases[] = {
      {"korvel_factory_shares", true},        {"korvel_factory_share_create", true},
      {"korvel_factory_share_accept", true},  {"korvel_factory_share_update", true},
      {"korvel_factory_share_revoke", true},  {"korvel_factory_share", false},
      {"korvel_factory_share_delete", false}, {"KORVEL_FACTORY_SHARES", false},
      {"korvel_factory_shares ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_factory_share_tool(c.name), c.share_tool) << c.name;
}

TEST(IdentityShowText, LinesOrTheInvalidIdentityError) {
  const std::string identity(64, 'f');
  // The fingerprint has 16 hex digits in groups of four. As the identity is one repeated digit,
  // this does not fix which of its digits are used.
  auto shown = identity_show_text(identity, "n-1");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown,
            "Identity:    " + identity + "\nFingerprint: ffff-ffff-ffff-ffff\nNode id:     n-1\n");
  // One digit short, upper case, and 65 characters because of a trailing space. Nothing is trimmed
  // or lower-cased here, unlike the value of --identity, and the text is quoted back as it came.
  for (const std::string& bad : {std::string(63, 'f'), std::string(64, 'F'), identity + " "}) {
    auto refused = identity_show_text(bad, "n-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the node reported an invalid identity `" + bad + "`");
    EXPECT_TRUE(
        refused.error().cause_text().starts_with("identity must be 64 lowercase hex characters"));
  }
}

TEST(Texts, BannerAndReleaseNotice) {
  // All three calls write to one stream, so the expected text also shows what is not printed.
  // Without an address the plain line appears, with one the line starts with a carriage return,
  // and without a platform nothing is written.
  std::ostringstream err;
  print_connected_banner("1.2.3", "linux-x64", std::nullopt, err);
  print_connected_banner("1.2.3", "linux-x64", std::string("n:1"), err);
  print_connected_banner("1.2.3", std::nullopt, std::string("n:1"), err);
  EXPECT_EQ(err.str(),
            "Connected to korveld v1.2.3 (linux-x64)\n"
            "\rConnected to n:1 - korveld v1.2.3 (linux-x64)\n");
  // The new version comes first and the running one second, both without the `v`, which the notice
  // adds.
  EXPECT_EQ(update_notice("1.16.0", "1.15.71"),
            "\nA new version of korvel is available: v1.16.0  (you have v1.15.71)\n"
            "Run `korvel update` to upgrade.\n");
}

TEST(Logging, FilterTextAndLineShape) {
  // Case is ignored. `off` gives no level at all, which is not the same as a missing, empty or
  // unknown text: those fall back to info.
  const struct {
    std::optional<std::string_view> text;
    std::optional<LogLevel> max;
  } cases[] = {
      {std::nullopt, LogLevel::info}, {"debug", LogLevel::debug},   {"WARN", LogLevel::warn},
      {"off", std::nullopt},          {"nonsense", LogLevel::info}, {"", LogLevel::info},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_log_filter(c.text), c.max);

  std::ostringstream sink;
  // The last argument turns colour on. With info as the maximum, the debug line below must leave
  // no trace in the sink.
  Logger plain(sink, LogLevel::info, false);
  plain.log(LogLevel::debug, kMainTarget, "dropped");
  plain.log(LogLevel::info, kMainTarget, "connecting to daemon (multi-node)",
            {{"nodes", log_list({"a:1", "b:2"})}});
  const std::string line = sink.str();
  // Only the end of the line is compared, so what the logger writes before the level is left open.
  EXPECT_TRUE(
      line.ends_with(" INFO korvel: connecting to daemon (multi-node) nodes=[\"a:1\", "
                     "\"b:2\"]\n"))
      << line;
  EXPECT_EQ(line.find("dropped"), std::string::npos);
  // A long list shows its first items and how many more, never all of them.
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("n" + std::to_string(i) + ":7000");
  const std::string bounded = log_list(many);
  EXPECT_TRUE(bounded.starts_with(R"(["n0:7000", "n1:7000", )")) << bounded;
  // Sixteen items are shown, n0 to n15, and 5000 - 16 = 4984 are counted as more.
  EXPECT_TRUE(bounded.ends_with("\"n15:7000\", \u2026 4984 more]")) << bounded;
  // The second argument is the number of items shown. At 0 only the count remains, and a list
  // exactly as long as the limit gets no tail.
  EXPECT_EQ(log_list({"a", "b", "c"}, 0), "[\u2026 3 more]");
  EXPECT_EQ(log_list({"a", "b"}, 2), R"(["a", "b"])");

  std::ostringstream coloured;
  Logger(coloured, LogLevel::info, true).log(LogLevel::error, kMainTarget, "failed");
  // The escape codes enclose the level alone, and the reset comes before the target, so the
  // message keeps the terminal's own colour.
  EXPECT_NE(coloured.str().find("\x1b[31mERROR\x1b[0m korvel: failed"), std::string::npos);
}

}  // namespace
}  // namespace korvel::entry
