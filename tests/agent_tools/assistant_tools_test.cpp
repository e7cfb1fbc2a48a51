// The assistant tools' pure parts: counts that only bound a listing, the log line filter, the
// report filter's times, the perf report summary, command help by path and the MCP status
// without a home folder. The tools themselves run end to end in tests/mcp/assistant_tools_test.py.
#include <gtest/gtest.h>

#include "client/mcp/families/assistant/assistant_tools.h"

namespace korvel::mcp {
namespace {

// The text must be valid JSON, because the parse result is dereferenced without a check.
json::Value parsed(std::string_view text) {
  return *json::parse_value(text);
}

TEST(AssistantArguments, CountsNeverFail) {
  struct Case {
    const char* arguments;
    std::uint64_t want;
  };
  // Whole numbers are clamped to 1 through 20, so 0 gives 1 and 21 gives 20. Everything else falls
  // back to the default of 8 instead of being clamped: -1 gives 8, not 1, and 3.0 counts as a
  // fraction although its value is whole. Arguments that are no object at all also give 8.
  const Case cases[] = {{R"({"limit": 0})", 1},    {R"({"limit": 21})", 20},
                        {R"({"limit": 20})", 20},  {R"({"limit": 7})", 7},
                        {R"({"limit": -1})", 8},   {R"({"limit": 2.5})", 8},
                        {R"({"limit": 3.0})", 8},  {R"({"limit": "10"})", 8},
                        {R"({"limit": null})", 8}, {R"({})", 8},
                        {R"([1, 2])", 8},          {R"({"limit": 1e30})", 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(agent_context_tools::read_docs_search_args(parsed(c.arguments))->limit, c.want)
        << c.arguments;
  }
}

// korvel_list_reports' filter from a call's arguments, read by the tool's own reader.
Result<proto::ReportFilter> report_filter_of(std::string_view arguments,
                                             const json::Timestamp& now) {
  auto args = agent_context_tools::read_list_reports_args(parsed(arguments));
  // The reader's Result holds another type, so only its message is carried over. A caller sees a
  // refusal by the reader and one by the filter in the same form.
  if (!args) return Error{args.error().message};
  return report_filter_from_tool_args(*args, now);
}

TEST(AssistantArguments, ReportFilterTimes) {
  // The second field is 5 rather than 0 so that the checks below show it passes through the
  // subtraction unchanged.
  const json::Timestamp now{1'800'000'000, 5};
  auto capped = report_filter_of(R"({"since_hours": 100000})", now);
  ASSERT_TRUE(capped);
  // 100000 hours is cut to 8760, which is 365 days: 1,800,000,000 - 31,536,000 = 1,768,464,000
  // seconds.
  EXPECT_EQ(capped->since, (json::Timestamp{1'800'000'000 - 8760 * 3600, 5}));
  auto zero = report_filter_of(R"({"since_hours": 0})", now);
  ASSERT_TRUE(zero);
  // Zero is a real bound, not a missing one: the filter starts at now.
  EXPECT_EQ(zero->since, now);
  for (const char* ignored : {R"({"since_hours": -3})", R"({"since_hours": "5"})", "{}"}) {
    auto filter = report_filter_of(ignored, now);
    ASSERT_TRUE(filter) << ignored;
    EXPECT_FALSE(filter->since) << ignored;
  }
  // One element of the wrong type refuses the whole list, even beside a valid level, whereas an
  // unusable since_hours is just ignored.
  EXPECT_EQ(report_filter_of(R"({"levels": ["info", 3]})", now).error().message,
            "levels must be info, success, warning or error");
}

TEST(AssistantLogs, FilterKeepsOrderAndRedacts) {
  const std::optional<std::string> token = "secret-token-123";
  const std::vector<std::string> lines = {"Error at start", "fine",
                                          "an error with secret-token-123", "ERROR again"};
  // Matching ignores case, so "error" also finds "Error" and "ERROR", and only "fine" is dropped.
  EXPECT_EQ(
      filter_log_lines(lines, std::string("error"), token),
      (std::vector<std::string>{"Error at start", "an error with [redacted]", "ERROR again"}));
  // Without a filter all four lines stay, and the token is still replaced.
  EXPECT_EQ(filter_log_lines(lines, std::nullopt, token).size(), 4u);
  EXPECT_EQ(filter_log_lines(lines, std::nullopt, token)[2], "an error with [redacted]");
}

TEST(AssistantPerf, SummaryOrWholeReport) {
  EXPECT_EQ(perf_report_summary(parsed(R"({"summary": 1, "raw": 2})")),
            parsed(R"({"summary": 1})"));
  // An empty hotspots or summary counts as present and is kept, while other keys are dropped.
  EXPECT_EQ(perf_report_summary(parsed(R"({"hotspots": [], "summary": {}, "x": 0})")),
            parsed(R"({"hotspots": [], "summary": {}})"));
  // With neither key there is nothing to pick, so the report comes back whole, as does one that is
  // not an object.
  EXPECT_EQ(perf_report_summary(parsed(R"({"raw": 2})")), parsed(R"({"raw": 2})"));
  EXPECT_EQ(perf_report_summary(parsed("[1]")), parsed("[1]"));
}

TEST(AssistantHelp, PathsReachHiddenCommandsButListOnlyVisibleOnes) {
  auto hidden = cli_help_text("local-node");
  ASSERT_TRUE(hidden) << hidden.error().message;
  EXPECT_NE(hidden->find("Usage: korvel local-node"), std::string::npos);
  auto wrong = cli_help_text("help");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message.starts_with("`korvel` has no subcommand 'help'. Available: "));
  // The refusal lists the available commands, and a hidden one must not show up there even though
  // its own path works.
  EXPECT_EQ(wrong.error().message.find("local-node"), std::string::npos);
}

TEST(AssistantMcpStatus, WithoutAHomeFolder) {
  EXPECT_EQ(mcp_status_text(std::nullopt, std::nullopt),
            "korvel CLI on PATH: no\nHome directory unknown; cannot read agent configuration.\n");
}

}  // namespace
}  // namespace korvel::mcp
