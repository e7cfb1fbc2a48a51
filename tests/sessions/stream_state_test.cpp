// The ordering and resync rules of the session output stream, and its reaction to each kind of
// node message, without a connection.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/commands/session_stream.h"
#include "client/scope/scopes_for_tests.h"
#include "protocol/connection.h"
#include "protocol/json/uuid.h"
#include "protocol/sessions.h"
#include "protocol/terminals.h"

namespace korvel::commands {
namespace {

using M = ServerMessage;

// The scope a stream's reactions run in, as its command's would.
struct StreamScope {
  boost::asio::io_context runtime;
  scope::CommandScope command_scope = scope::CommandScopeForTests::on(runtime.get_executor());
};

json::Uuid uuid(const char* text) {
  return *json::parse_uuid(text);
}

const json::Uuid kA = uuid("11111111-1111-4111-8111-111111111111");
const json::Uuid kB = uuid("22222222-2222-4222-8222-222222222222");
const json::Uuid kNode = uuid("33333333-3333-4333-8333-333333333333");

// One thing that happens to the stream. History pages answer the fetch in flight for their
// session, unless `stale` makes them carry another request id.
struct Step {
  enum Kind { kOutput, kBytes, kResync, kPage } kind;
  json::Uuid session;
  std::uint64_t seq = 0;  // output: its seq; final page: the snapshot's last_seq
  std::string data;
  std::vector<std::string> lines;
  bool more = false;
  bool stale = false;
};

Step out(const json::Uuid& s, std::uint64_t seq, std::string data) {
  return {Step::kOutput, s, seq, std::move(data), {}, false, false};
}
// Output as a terminal Output frame carries it: bytes, which may cut a character.
Step bytes(const json::Uuid& s, std::uint64_t seq, std::string data) {
  return {Step::kBytes, s, seq, std::move(data), {}, false, false};
}
Step resync(const json::Uuid& s) {
  return {Step::kResync, s, 0, {}, {}, false, false};
}
Step page(const json::Uuid& s, std::vector<std::string> lines, bool more,
          std::uint64_t last_seq = 0) {
  return {Step::kPage, s, last_seq, {}, std::move(lines), more, false};
}
Step stale_page(const json::Uuid& s, std::vector<std::string> lines) {
  return {Step::kPage, s, 0, {}, std::move(lines), false, true};
}

// Feeds the steps through the stream's reactions; gives what was printed and, in order, the
// requests the stream asked to send ("history A", "subscribe A from 3").
struct StreamRun {
  std::string printed;
  std::vector<std::string> requests;
};

std::string short_name(const json::Uuid& id) {
  return id == kA ? "A" : "B";
}

// With `terminal`, standard output is taken for a terminal that shows escapes.
StreamRun run_steps(const std::vector<Step>& steps, bool terminal = false) {
  OutputStreamState state;
  std::ostringstream printed, err;
  StreamScope in_scope;
  const StreamOutput output{printed, err, terminal, in_scope.command_scope};
  json::BufferedDoc doc;
  std::map<json::Uuid, json::Uuid> asked;  // session -> request id of its fetch
  StreamRun run;
  for (const Step& step : steps) {
    M message;
    if (step.kind == Step::kBytes) {
      const StreamStep next = react_to_incoming(
          state, node::TerminalOutput{step.session, step.seq, step.data}, doc, output);
      EXPECT_TRUE(std::holds_alternative<stream_step::Continue>(next));
      continue;
    }
    switch (step.kind) {
      case Step::kBytes:
      case Step::kOutput:
        message = M::Output{step.session, step.seq, step.data};
        break;
      case Step::kResync:
        message = M::ResyncRequired{step.session, 999};
        break;
      case Step::kPage: {
        M::SessionHistory history{};
        history.session_id = step.session;
        history.request_id =
            step.stale ? uuid("99999999-9999-4999-8999-999999999999") : asked[step.session];
        history.lines = step.lines;
        history.more = step.more;
        history.last_seq = step.seq;
        history.terminal_modes = "\x1b[?25l";
        message = std::move(history);
        break;
      }
    }
    StreamStep next = react_to_message(state, message, output);
    EXPECT_FALSE(std::holds_alternative<stream_step::Finish>(next));
    if (const auto* send = std::get_if<stream_step::Send>(&next)) {
      if (const auto* get = send->request.get_if<ClientMessage::GetSessionHistory>()) {
        EXPECT_FALSE(get->limit || get->client_cols || get->tail_rows);
        EXPECT_EQ(get->request_id.bytes[6] >> 4, 4);  // a version 4 id
        asked[get->session_id] = get->request_id;
        run.requests.push_back("history " + short_name(get->session_id));
      } else if (const auto* sub = send->request.get_if<ClientMessage::SubscribeOutput>()) {
        run.requests.push_back("subscribe " + short_name(sub->session_id) + " from " +
                               std::to_string(sub->from_seq.value_or(9999)));
      } else {
        ADD_FAILURE() << "unexpected request " << diagnostic_text(send->request);
      }
    }
  }
  EXPECT_EQ(err.str(), "");
  run.printed = printed.str();
  return run;
}

TEST(OutputStream, PrintsEachChunkOnceInSequenceAndResyncsFromSnapshots) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string printed;
    std::vector<std::string> requests;
  } cases[] = {
      {"the first chunk of a session prints whatever its number, 0 included",
       {out(kA, 0, "zero"), out(kB, 42, "late start")},
       "zero\nlate start\n",
       {}},
      {"repeats and older chunks are dropped; gaps are not waited for",
       {out(kA, 5, "five"), out(kA, 5, "five again"), out(kA, 4, "four"), out(kA, 7, "seven"),
        out(kA, 6, "six")},
       "five\nseven\n",
       {}},
      {"an empty chunk prints an empty line; a chunk keeps its own line breaks",
       {out(kA, 1, ""), out(kA, 2, "x\r\ny")},
       "\nx\r\ny\n",
       {}},
      {"output is withheld during a fetch, however new; other sessions still print",
       {out(kA, 1, "a1"), resync(kA), out(kA, 50, "withheld"), out(kB, 1, "b1"),
        page(kA, {"l1\r\n", "l2"}, false, 3), out(kA, 3, "at snapshot end"), out(kA, 4, "a4")},
       "a1\nb1\nl1\r\nl2a4\n",
       {"history A", "subscribe A from 3"}},
      {"a second resync notice while fetching sends no second request",
       {resync(kA), resync(kA), page(kA, {"s"}, false, 1), resync(kA)},
       "s",
       {"history A", "subscribe A from 1", "history A"}},
      {"pages are gathered and written once, in arrival order, after the last",
       {resync(kA), page(kA, {"1", "2"}, true), page(kA, {"3"}, true), page(kA, {"4"}, false, 8)},
       "1234",
       {"history A", "subscribe A from 8"}},
      {"a page of a superseded or unknown fetch is dropped",
       {page(kB, {"nobody asked"}, false, 5), resync(kA), stale_page(kA, {"stale"}),
        page(kA, {"fresh"}, false, 2)},
       "fresh",
       {"history A", "subscribe A from 2"}},
      {"a snapshot that ends lower lowers the mark, so newer output prints again",
       {out(kA, 10, "ten"), resync(kA), page(kA, {}, false, 4), out(kA, 4, "four"),
        out(kA, 5, "five"), out(kA, 10, "ten again")},
       "ten\nfive\nten again\n",
       {"history A", "subscribe A from 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamRun run = run_steps(c.steps);
    EXPECT_EQ(run.printed, c.printed);
    EXPECT_EQ(run.requests, c.requests);
  }
}

// On a terminal the session's bytes are written as they came; into a pipe each chunk is a line.
// Either way a character cut between two chunks is joined, and only what is broken is U+FFFD.
TEST(OutputStream, ChunksReachATerminalAsTheyCameAndAPipeAsLines) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::string replaced = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string on_terminal;
    std::string in_pipe;
  } cases[] = {
      {"two chunks", {out(kA, 1, "ab"), out(kA, 2, "cd")}, "abcd", "ab\ncd\n"},
      {"an empty chunk", {out(kA, 1, "a"), out(kA, 2, ""), out(kA, 3, "b")}, "ab", "a\n\nb\n"},
      {"a character cut between two frames",
       {bytes(kA, 1, "x" + euro.substr(0, 1)), bytes(kA, 2, euro.substr(1) + "y")},
       "x" + euro + "y",
       "x\n" + euro + "y\n"},
      {"a character cut across three frames",
       {bytes(kA, 1, smile.substr(0, 2)), bytes(kA, 2, smile.substr(2, 1)),
        bytes(kA, 3, smile.substr(3) + "!")},
       smile + "!",
       "\n\n" + smile + "!\n"},
      {"a repeated frame does not join twice",
       {bytes(kA, 1, euro.substr(0, 2)), bytes(kA, 1, euro.substr(0, 2)),
        bytes(kA, 2, euro.substr(2))},
       euro,
       "\n" + euro + "\n"},
      {"a cut character the next chunk does not finish is one replacement",
       {bytes(kA, 1, "a" + euro.substr(0, 2)), out(kA, 2, "b")},
       "a" + replaced + "b",
       "a\n" + replaced + "b\n"},
      {"broken bytes inside a chunk",
       {bytes(kA, 1,
              "a\xFF"
              "b"),
        bytes(kA, 2, "\xC0\xAF")},
       "a" + replaced + "b" + replaced + replaced,
       "a" + replaced + "b\n" + replaced + replaced + "\n"},
      {"a resync drops what was held of a cut character: the snapshot stands for it",
       {bytes(kA, 1, "a" + euro.substr(0, 1)), resync(kA), page(kA, {"s"}, false, 1),
        bytes(kA, 2, euro.substr(1))},
       "a\x1b"
       "cs\x1b[?25l" +
           replaced + replaced,
       "a\ns" + replaced + replaced + "\n"},
      {"sessions hold their cut characters apart",
       {bytes(kA, 1, euro.substr(0, 1)), bytes(kB, 1, smile.substr(0, 3)),
        bytes(kA, 2, euro.substr(1)), bytes(kB, 2, smile.substr(3))},
       euro + smile,
       "\n\n" + euro + "\n" + smile + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_steps(c.steps, true).printed, c.on_terminal);
    EXPECT_EQ(run_steps(c.steps, false).printed, c.in_pipe);
  }
}

// A snapshot cut to the budget on its first page says so after the repaint, on a terminal where
// standard output and error are one: the reset would wipe a warning written before it.
TEST(OutputStream, TheWarningOfACutSnapshotComesAfterItsRepaint) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  OutputStreamState state(kA);
  std::ostringstream screen;
  StreamScope in_scope;
  const StreamOutput output{screen, screen, true, in_scope.command_scope};
  const StreamStep asked = react_to_message(state, M{M::ResyncRequired{kA, 1}}, output);
  const auto* send = std::get_if<stream_step::Send>(&asked);
  ASSERT_NE(send, nullptr);
  M::SessionHistory history{};
  history.session_id = kA;
  history.request_id = send->request.get<ClientMessage::GetSessionHistory>().request_id;
  history.last_seq = 5;
  for (int i = 0; i < 70; ++i) history.lines.push_back(std::string(kMiB, 'h'));
  history.more = true;
  (void)react_to_message(state, M{history}, output);
  EXPECT_EQ(screen.str(), "") << "nothing is told before the snapshot is shown";
  history.lines = {"last line"};
  history.more = false;
  history.terminal_modes = "\x1b[?1049h";
  (void)react_to_message(state, M{history}, output);
  const std::string shown = screen.str();
  EXPECT_TRUE(
      shown.starts_with("\x1b"
                        "c"));
  const std::string warning =
      "\x1b[?1049h[warning] the history of session 11111111-1111-4111-8111-111111111111 went past "
      "64 MiB; only its newest lines are shown\n";
  EXPECT_TRUE(shown.ends_with("last line" + warning)) << shown.substr(shown.size() - 200);
  EXPECT_EQ(shown.find("[warning]"), shown.rfind("[warning]"));
}

TEST(OutputStream, NothingOfASnapshotIsWrittenBeforeItsLastPage) {
  OutputStreamState state;
  std::ostringstream printed;
  auto request = state.begin_history_resync(kA);
  ASSERT_TRUE(request && *request);
  const auto& get = (*request)->get<ClientMessage::GetSessionHistory>();
  M::SessionHistory page{};
  page.session_id = kA;
  page.request_id = get.request_id;
  page.lines = {"first"};
  page.more = true;
  for (int i = 0; i < 2; ++i) {
    auto step = state.absorb_session_history(page, printed, true);
    ASSERT_TRUE(step);
    EXPECT_FALSE(*step);
    EXPECT_EQ(printed.str(), "");
    EXPECT_TRUE(state.resyncing(kA));
  }
  page.more = false;
  page.last_seq = 12;
  auto last = state.absorb_session_history(page, printed, true);
  ASSERT_TRUE(last && *last);
  EXPECT_FALSE(state.resyncing(kA));
  EXPECT_EQ(state.last_printed_seq(kA), 12u);
  EXPECT_EQ(printed.str(),
            "\x1b"
            "cfirstfirstfirst");
}

TEST(OutputStream, RepaintResetsAndRestoresModesOnlyOnATerminal) {
  const struct {
    bool terminal;
    std::vector<std::string> lines;
    std::optional<std::string> modes;
    std::string written;
  } cases[] = {
      {true,
       {"a\r\n", "b"},
       "\x1b[?1049h",
       "\x1b"
       "ca\r\nb\x1b[?1049h"},
      {false, {"a\r\n", "b"}, "\x1b[?1049h", "a\r\nb"},
      {true,
       {},
       std::nullopt,
       "\x1b"
       "c"},
      {false, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    OutputStreamState state;
    std::ostringstream printed;
    auto request = state.begin_history_resync(kA);
    ASSERT_TRUE(request && *request);
    M::SessionHistory history{};
    history.session_id = kA;
    history.request_id = (*request)->get<ClientMessage::GetSessionHistory>().request_id;
    history.lines = c.lines;
    history.last_seq = 7;
    history.terminal_modes = c.modes;
    auto resume = state.absorb_session_history(history, printed, c.terminal);
    ASSERT_TRUE(resume && *resume);
    EXPECT_EQ(printed.str(), c.written);
    const auto& sub = (*resume)->get<ClientMessage::SubscribeOutput>();
    EXPECT_EQ(sub.session_id, kA);
    EXPECT_EQ(sub.from_seq, 7u);
  }
}

TEST(OutputStream, AFailedRepaintEndsTheStream) {
  OutputStreamState state;
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  auto request = state.begin_history_resync(kA);
  ASSERT_TRUE(request && *request);
  M::SessionHistory history{};
  history.session_id = kA;
  history.request_id = (*request)->get<ClientMessage::GetSessionHistory>().request_id;
  history.lines = {"x"};
  std::ostringstream err;
  StreamScope in_scope;
  StreamStep step =
      react_to_message(state, M{history}, StreamOutput{broken, err, false, in_scope.command_scope});
  const auto* finish = std::get_if<stream_step::Finish>(&step);
  ASSERT_NE(finish, nullptr);
  EXPECT_FALSE(finish->status.ok());
}

TEST(OutputStream, EndsAndNoticesFollowTheMessageKind) {
  proto::ClientNotice notice{};
  notice.level = proto::ClientNoticeLevel::Warning;
  notice.message = "output lagged";
  notice.detail = "3 chunks skipped";
  const M unexpected{M::Detached{kA}};
  const struct {
    const char* name;
    M message;
    bool finishes;
    std::optional<std::string> error;  // when it finishes with one
    std::string err;
  } cases[] = {
      {"completion with a code", M{M::SessionCompleted{kA, 0}}, true, std::nullopt,
       "[session 11111111-1111-4111-8111-111111111111 completed (exit code: Some(0))]\n"},
      {"completion with a negative code", M{M::SessionCompleted{kA, -1}}, true, std::nullopt,
       "[session 11111111-1111-4111-8111-111111111111 completed (exit code: Some(-1))]\n"},
      {"completion without a code", M{M::SessionCompleted{kA, std::nullopt}}, true, std::nullopt,
       "[session 11111111-1111-4111-8111-111111111111 completed (exit code: None)]\n"},
      {"lost on a named node", M{M::SessionLost{kA, kNode}}, true,
       "error: session 11111111-1111-4111-8111-111111111111 not found on node "
       "33333333-3333-4333-8333-333333333333",
       ""},
      {"lost", M{M::SessionLost{kA, std::nullopt}}, true,
       "error: session 11111111-1111-4111-8111-111111111111 not found", ""},
      {"node error", M{M::Error{"no claim on this session"}}, true,
       "error: no claim on this session", ""},
      {"unsupported request", M{M::UnsupportedRequest{"send_input", "read-only node"}}, true,
       "error: read-only node", ""},
      {"notice", M{M::ClientNotice{notice}}, false, std::nullopt,
       "[warning] output lagged\n          3 chunks skipped\n"},
      {"anything else", unexpected, false, std::nullopt,
       "[server] " + diagnostic_text(unexpected) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputStreamState state;
    std::ostringstream printed, err;
    StreamScope in_scope;
    StreamStep step = react_to_message(state, c.message,
                                       StreamOutput{printed, err, false, in_scope.command_scope});
    EXPECT_EQ(printed.str(), "");
    EXPECT_EQ(err.str(), c.err);
    const auto* finish = std::get_if<stream_step::Finish>(&step);
    ASSERT_EQ(finish != nullptr, c.finishes);
    if (!finish) continue;
    EXPECT_EQ(finish->status.ok(), !c.error);
    if (c.error) {
      EXPECT_EQ(finish->status.error().full_text(), *c.error);
    }
  }
}

// A connection that ends before the session is told with the node's address and how it ended:
// the close frame's code and reason where the node gave them (its reason made fit for a
// terminal), a drop, or the transport's failure.
TEST(OutputStream, AConnectionEndedFirstIsToldWithTheNodeAndHow) {
  using Kind = node::ConnectionError::Kind;
  auto closed = [](bool frame, std::uint16_t code, std::string reason) {
    node::ConnectionError error{Kind::closed, {}, {}};
    error.close_frame = frame;
    error.close_code = code;
    error.close_reason = std::move(reason);
    return error;
  };
  const std::string ended =
      "the connection to the node at 10.0.0.7:9178 ended while streaming session "
      "11111111-1111-4111-8111-111111111111";
  const struct {
    const char* name;
    node::ConnectionError error;
    std::string address;
    std::string told;
  } cases[] = {
      {"a close with code and reason", closed(true, 1001, "node restarting"), "10.0.0.7:9178",
       ended + ": the node closed it with code 1001: \"node restarting\""},
      {"a close with a code alone", closed(true, 1000, ""), "10.0.0.7:9178",
       ended + ": the node closed it with code 1000"},
      {"an empty close frame", closed(true, 0, ""), "10.0.0.7:9178",
       ended + ": the node closed it"},
      {"a reason that would move the cursor", closed(true, 4000, "bye\x1b[2J\nnow"),
       "10.0.0.7:9178", ended + ": the node closed it with code 4000: \"bye\\x1b[2J\\x0anow\""},
      {"a drop without a close frame", closed(false, 0, ""), "10.0.0.7:9178",
       ended + ": the node dropped it without a close frame"},
      {"a broken connection",
       node::ConnectionError{Kind::transport, "Connection reset by peer", {}}, "10.0.0.7:9178",
       ended + ": websocket error: Connection reset by peer"},
      {"no address known", closed(true, 1000, ""), "",
       "the connection to the node ended while streaming session "
       "11111111-1111-4111-8111-111111111111: the node closed it with code 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error told = stream_cut_error(c.address, kA, c.error);
    EXPECT_EQ(told.full_text(), c.told);
    EXPECT_EQ(told.causes.size(), 1u);
  }
}

TEST(OutputStream, BinaryOutputFramesBecomeOutputWithLossyText) {
  const frames::SessionId session = kA.bytes;
  const struct {
    frames::Bytes frame;
    std::optional<std::string> data;
    std::uint64_t seq;
  } cases[] = {
      {frames::build_output_frame(frames::OutputFrameKind::kOutput, session, 7,
                                  {frames::bytes_of("ok\xC3\xA9")}),
       "ok\xC3\xA9", 7},
      {frames::build_output_frame(frames::OutputFrameKind::kOutput, session, std::uint64_t{1} << 40,
                                  {frames::bytes_of("a\xFF"
                                                    "b")}),
       "a\xEF\xBF\xBD"
       "b",
       std::uint64_t{1} << 40},
      {frames::build_output_frame(frames::OutputFrameKind::kOutputPart, session, 1,
                                  {frames::bytes_of("part")}),
       std::nullopt, 0},
      {frames::build_input_frame(session, frames::bytes_of("typed")), std::nullopt, 0},
      {frames::Bytes{0x01, 0x02}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto output = node::output_from_frame(c.frame);
    ASSERT_EQ(output.has_value(), c.data.has_value());
    if (!output) continue;
    EXPECT_EQ(output->session_id, kA);
    EXPECT_EQ(output->seq, c.seq);
    EXPECT_EQ(output->data, *c.data);
  }
}

TEST(OutputStreamState, AStreamOfOneSessionIgnoresEveryOther) {
  OutputStreamState state(kA);
  EXPECT_TRUE(state.accept_output(kA, 1));
  EXPECT_FALSE(state.accept_output(kB, 1));
  EXPECT_EQ(state.last_printed_seq(kB), std::nullopt);
  auto request = state.begin_history_resync(kB);
  ASSERT_TRUE(request);
  EXPECT_FALSE(*request);
  EXPECT_FALSE(state.resyncing(kB));
}

// A line of `size` bytes that starts with its number, so that a printed snapshot shows which
// lines it holds.
std::string numbered_line(int number, std::size_t size) {
  std::string line = std::to_string(number) + ":";
  line.resize(size, 'h');
  return line;
}

TEST(OutputStreamState, ASnapshotPastItsBudgetShowsItsNewestLinesAndResumes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Lines of 1 MiB: 63 of them, with their strings, fit in the 64 MiB budget.
  const int kFit =
      static_cast<int>(OutputStreamState::kMaxPendingHistoryBytes / (kMiB + sizeof(std::string)));
  struct Page {
    int first;  // number of its first line
    int count;
    std::size_t size = kMiB;
  };
  const struct {
    const char* name;
    std::vector<Page> pages;  // the last one ends the snapshot
    std::vector<int> shown;   // numbers of the lines printed, in order
    bool cut;
  } cases[] = {
      {"within the budget", {{0, 10}, {10, 10}}, {}, false},
      {"one page past it", {{0, 100}}, {}, true},
      {"many pages past it", {{0, 40}, {40, 40}, {80, 40}}, {}, true},
      {"a line larger than the budget, then small ones",
       {{0, 1, OutputStreamState::kMaxPendingHistoryBytes + 1}, {1, 3}},
       {1, 2, 3},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputStreamState state(kA);
    auto request = state.begin_history_resync(kA);
    ASSERT_TRUE(request && *request);
    M::SessionHistory history{};
    history.session_id = kA;
    history.request_id = (*request)->get<ClientMessage::GetSessionHistory>().request_id;
    std::ostringstream printed;
    std::vector<std::string> all;
    int cuts = 0;
    std::optional<ClientMessage> resume;
    for (std::size_t at = 0; at < c.pages.size(); ++at) {
      const Page& page = c.pages[at];
      history.lines.clear();
      for (int i = 0; i < page.count; ++i) {
        history.lines.push_back(numbered_line(page.first + i, page.size));
        all.push_back(history.lines.back());
      }
      history.more = at + 1 < c.pages.size();
      history.last_seq = 77;
      auto step = state.absorb_session_history(history, printed, false);
      ASSERT_TRUE(step);
      EXPECT_LE(state.pending_history_bytes(), OutputStreamState::kMaxPendingHistoryBytes);
      cuts += state.take_cut_history() ? 1 : 0;
      if (history.more) {
        EXPECT_FALSE(*step);
        EXPECT_EQ(printed.str(), "");
      } else {
        resume = std::move(*step);
      }
    }
    std::vector<int> shown = c.shown;
    if (shown.empty()) {
      const int total = static_cast<int>(all.size());
      for (int i = c.cut ? total - kFit : 0; i < total; ++i) shown.push_back(i);
    }
    std::string expected;
    for (int number : shown) expected += all[static_cast<std::size_t>(number)];
    EXPECT_TRUE(printed.str() == expected)
        << printed.str().size() << " bytes printed, " << expected.size() << " expected";
    EXPECT_EQ(cuts, c.cut ? 1 : 0);
    ASSERT_TRUE(resume);
    const auto& sub = resume->get<ClientMessage::SubscribeOutput>();
    EXPECT_EQ(sub.from_seq, 77u);
    EXPECT_FALSE(state.resyncing(kA));
    EXPECT_EQ(state.last_printed_seq(kA), 77u);
  }
}

}  // namespace
}  // namespace korvel::commands
