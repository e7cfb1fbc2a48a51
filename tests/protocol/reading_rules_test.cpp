// Rules of the reading engine that hold for every type, each shown once over a few real types:
// how deep a value may nest, how many values a message may hold, which base64 is taken as bytes,
// and the forms an enum without data is read from. The cases of each family are in cases/.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devtools/types/type_index.h"
#include "protocol/app_files.h"
#include "protocol/codec/document.h"
#include "protocol/codec/entry.h"
#include "protocol/messages.h"
#include "protocol/updates.h"

namespace korvel::testing {
namespace {

template <class T>
std::string read_document_and_write(const std::string& text) {
  auto read = codec::read_json_text_document<T>(text);
  return read ? codec::to_json_text(*read) : "error: " + read.error().to_string();
}

TEST(ReadingRules, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  // The project UI state is the first level; an unknown key's arrays the others.
  const auto nested = [](int levels) {
    return R"({"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(read_document_and_write<proto::ProjectUiState>(nested(127)),
            R"({"command_usage":{},"project_usage":{},"runners":{}})");
  EXPECT_EQ(read_document_and_write<proto::ProjectUiState>(nested(128)),
            "error: recursion limit exceeded at line 1 column 132");
  // The same where a record reads the nested value itself.
  const auto in_state = [](int levels) {
    return R"([{"context":{"kind":"node","resourceId":"r","title":"t","label":"w","state":)" +
           std::string(levels - 3, '[') + std::string(levels - 3, ']') + "}}]";
  };
  using TornOutList = std::vector<proto::TornOutEntry>;
  EXPECT_EQ(read_document_and_write<TornOutList>(in_state(127)).substr(0, 6), "[{\"con");
  EXPECT_EQ(read_document_and_write<TornOutList>(in_state(128)),
            "error: recursion limit exceeded at line 1 column 201");
}

// A message of tiny values costs a bounded multiple of its text: past the budget it is refused,
// on the direct road (the tag first) and on the buffered one (the tag last).
TEST(ReadingRules, AMessageOfCountlessValuesIsRefused) {
  const std::string head =
      R"({"type":"session_history","session_id":"11111111-1111-4111-8111-111111111111","request_id":"11111111-1111-4111-8111-111111111111",)";
  std::string lines = R"("lines":[)";
  for (int i = 0; i < 9'000'000; ++i) lines += i == 0 ? "\"\"" : ",\"\"";
  lines += "]";
  const std::string tag = R"("type":"session_history")";
  const std::string rest =
      R"("session_id":"11111111-1111-4111-8111-111111111111","request_id":"11111111-1111-4111-8111-111111111111")";
  for (const std::string& text : {head + lines + "}", "{" + lines + "," + rest + "," + tag + "}"}) {
    const auto read = read_server_message(text);
    ASSERT_FALSE(read) << text.substr(0, 40);
    EXPECT_NE(read.error().to_string().find("more values than this program reads"),
              std::string::npos)
        << read.error().to_string();
  }
}

// Only canonical padded standard base64 is taken as a chunk's bytes.
TEST(ReadingRules, BytesAreCanonicalBase64) {
  const std::string head =
      R"({"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"v","sha256":"h","filename":"f","total_size":3,"offset":0,"last":true,"data":)";
  for (const char* bad : {R"("AQ")", R"("AR==")", R"("AQ==\n")", R"("A-==")"}) {
    EXPECT_FALSE(read_server_message(head + bad + "}")) << bad;
  }
  auto m = read_server_message(head + R"("/+8A")" + "}");
  ASSERT_TRUE(m);
  const auto& chunk = m->get<ServerMessage::ClientArtifactChunk>();
  EXPECT_EQ(chunk.data.data, (std::vector<std::uint8_t>{0xff, 0xef, 0x00}));
}

// Enums without data in node messages: each is read from its name, or from an object whose one
// key is the name and whose value is null or empty, and every such enum refuses the other forms
// with the same texts. The writers give the plain name.
struct UnitEnum {
  std::string_view type;
  std::string_view name;      // one of its names
  std::string_view expected;  // how the unknown-variant error lists its names
};

const UnitEnum kUnitEnums[] = {
    {"ClientArtifactKind", "app_installer", "one of `cli`, `app_installer`, `android_apk`"},
    {"NotesSyncDirection", "both", "one of `pull`, `push`, `both`"},
    {"PairingKind", "custom", "`generated` or `custom`"},
    {"PairingState", "locked", "one of `none`, `active`, `weak`, `expired`, `locked`"},
    {"ApiKeySource", "environment", "`config` or `environment`"},
    {"GitAction", "cherry_pick",
     "one of `commit`, `push`, `pull`, `stage`, `unstage`, `checkout`, `branch`, `tag`, "
     "`cherry_pick`, `revert`, `reset`, `merge`, `rebase`, `fetch`, `reword`, `abort`"},
    {"PtyResizeStatus", "not_owner",
     "one of `applied`, `unchanged`, `not_owner`, `not_found`, `failed`"},
    {"ClientNoticeLevel", "warning", "`info` or `warning`"},
    {"ClientNoticeCode", "output_lagged",
     "one of `cluster_owner_lookup`, `output_lagged`, `output_backpressure`"},
    {"AppPerfAction", "report", "one of `start`, `stop`, `status`, `report`"},
    {"FsEntryKind", "symlink", "one of `dir`, `file`, `symlink`"},
};

TEST(ReadingRules, EveryUnitEnumReadsTheSameForms) {
  for (const UnitEnum& e : kUnitEnums) {
    SCOPED_TRACE(e.type);
    const proto::TypeEntry* type = proto::find_declared_type(e.type);
    ASSERT_NE(type, nullptr);
    const auto read = [&](const std::string& text) {
      auto written = type->read_and_write(text);
      return written ? *written : "error: " + written.error().message;
    };
    const std::string name = "\"" + std::string(e.name) + "\"";
    const std::string capital = "\"" + std::string(1, static_cast<char>(e.name[0] - 'a' + 'A')) +
                                std::string(e.name.substr(1)) + "\"";
    const std::string unknown = "error: unknown variant `" + capital.substr(1, capital.size() - 2) +
                                "`, expected " + std::string(e.expected);
    const std::pair<std::string, std::string> cases[] = {
        {name, name},
        {"{" + name + ":null}", name},
        {"{" + name + ":{}}", name},
        // Names are matched exactly.
        {capital, unknown},
        {"{" + capital + ":null}", unknown},
        {"{" + name + ":true}", "error: invalid type: boolean `true`, expected unit"},
        {"{" + name + ":{\"a\":null}}", "error: invalid type: map, expected unit"},
        {"{" + name + ":[]}", "error: invalid type: sequence, expected unit"},
        {"{}", "error: invalid value: map, expected map with a single key"},
        {"{" + name + ":null," + name + ":null}",
         "error: invalid value: map, expected map with a single key"},
        {"0", "error: invalid type: integer `0`, expected string or map"},
        {"null", "error: invalid type: null, expected string or map"},
        {"[" + name + "]", "error: invalid type: sequence, expected string or map"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input;
  }
}

}  // namespace
}  // namespace korvel::testing
