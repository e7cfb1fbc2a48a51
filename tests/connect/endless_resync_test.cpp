// A node whose history snapshot passes the program's memory budget, against the korvel program:
// the program keeps the snapshot's newest lines within the budget, so its peak memory, read from
// outside, stays bounded however long the node pages; a snapshot that ends is shown, newest lines
// only, and the stream goes on after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_end.h"

namespace korvel::node {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kAuthOk =
    R"({"type":"auth_result","success":true,"message":null,"daemon_version":"1","platform":"x"})";
constexpr std::string_view kSession = "11111111-1111-4111-8111-111111111111";

// The value of "request_id" in a request's text.
std::string request_id_in(const std::string& text) {
  const std::string key = "\"request_id\":\"";
  const auto at = text.find(key);
  if (at == std::string::npos) return {};
  return text.substr(at + key.size(), 36);
}

constexpr int kEndless = -1;

// What the node heard after the history it sent: the request that resumed the stream.
struct Heard {
  std::string resume;
  std::atomic<int> pages_sent{0};
};

// Answers `auth` and `attach`, says the stream must resync, and answers the history request with
// pages of 1,024 lines of 1,000 bytes: `pages` of them that say there is more, then a last one
// (numbered lines, so the client's output shows which it kept) and, once the client resumes,
// the session's end; with kEndless the pages never end.
asio::awaitable<void> serve_history(tcp::acceptor& acceptor, int pages, Heard& heard) {
  beast::websocket::stream<beast::tcp_stream> ws(
      co_await acceptor.async_accept(asio::use_awaitable));
  co_await ws.async_accept(asio::use_awaitable);
  ws.text(true);
  auto say = [&ws](const std::string& text) -> asio::awaitable<void> {
    co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
  };
  auto hear = [&ws]() -> asio::awaitable<std::string> {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
  };
  const std::string session(kSession);
  co_await hear();  // auth
  co_await say(std::string(kAuthOk));
  co_await hear();  // attach
  co_await say(R"({"type":"attached","session_id":")" + session + R"("})");
  co_await say(R"({"type":"resync_required","session_id":")" + session + R"(","last_seq":1})");
  const std::string request_id = request_id_in(co_await hear());
  const auto page = [&](char fill, bool more) {
    std::string lines;
    for (int i = 0; i < 1024; ++i) {
      std::string line = std::string(1, fill) + std::to_string(i) + ":";
      line.resize(999, fill);
      lines += (i == 0 ? "\"" : ",\"") + line + "\\n\"";
    }
    return R"({"type":"session_history","session_id":")" + session + R"(","request_id":")" +
           request_id + R"(","lines":[)" + lines + R"(],"more":)" + (more ? "true" : "false") +
           R"(,"last_seq":9})";
  };
  const std::string middle = page('h', true);
  for (int sent = 0; pages == kEndless || sent < pages; ++sent) {
    co_await say(middle);
    ++heard.pages_sent;
  }
  co_await say(page('z', false));
  heard.resume = co_await hear();
  co_await say(R"({"type":"session_completed","session_id":")" + session + R"(","exit_code":0})");
  co_await hear();  // the client's close
}

// Starts `korvel attach` against the node on `port`, its output in `folder`.
pid_t start_attach(const std::string& folder, unsigned short port) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    ::setenv("KORVEL_TOKEN", "tok", 1);
    ::setenv("KORVEL_LOG", "off", 1);
    std::FILE* out = std::freopen((folder + "/out").c_str(), "w", stdout);
    std::FILE* err = std::freopen((folder + "/err").c_str(), "w", stderr);
    if (out == nullptr || err == nullptr) ::_exit(126);
    const std::string port_text = std::to_string(port);
    ::execl(KORVEL_BINARY, KORVEL_BINARY, "--host", "127.0.0.1", "--port", port_text.c_str(),
            "attach", std::string(kSession).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// VmHWM of a process, in KiB: the most memory it ever held.
std::size_t peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

const std::string kCut = "went past 64 MiB; only its newest lines are shown";

TEST(HostileNode, AnEndlessHistoryResyncHoldsBoundedMemory) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  Heard heard;
  asio::co_spawn(io, serve_history(acceptor, kEndless, heard), asio::detached);
  std::thread node([&io] { io.run_for(60s); });

  char folder[] = "/tmp/korvel-history-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const pid_t child = start_attach(folder, port);
  ASSERT_GT(child, 0);
  // Waits (bounded) until the node has sent past the budget: 70 pages of about 1 MiB.
  for (int i = 0; i < 600 && heard.pages_sent < 70; ++i) std::this_thread::sleep_for(50ms);
  // A little longer, so that a snapshot that is not bounded would show in the peak.
  std::this_thread::sleep_for(2s);
  const std::size_t peak = peak_kib(child);
  const std::string printed = file_text(std::string(folder) + "/out");
  const std::string said = file_text(std::string(folder) + "/err");
  // The attach would go on forever; the measurement done, it is ended on purpose.
  korvel::testing::kill_on_purpose(child, "korvel attach");
  io.stop();
  node.join();
  std::filesystem::remove_all(folder);

  EXPECT_GE(heard.pages_sent, 70);
  EXPECT_EQ(printed, "") << "nothing of a snapshot is shown before its last page";
  EXPECT_EQ(said.find(kCut), std::string::npos) << "the cut is told once the snapshot is shown";
  // The program itself, the 64 MiB budget and what one page and its parsing take.
  EXPECT_LT(peak, std::size_t{400} << 10) << "peak KiB";
}

TEST(HostileNode, AHistoryPastTheBudgetShowsItsNewestLinesAndTheStreamGoesOn) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  Heard heard;
  // 80 pages of about 1 MiB, then the last: past the 64 MiB budget.
  asio::co_spawn(io, serve_history(acceptor, 80, heard), asio::detached);
  std::thread node([&io] { io.run_for(90s); });

  char folder[] = "/tmp/korvel-history-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const pid_t child = start_attach(folder, port);
  ASSERT_GT(child, 0);
  const auto end = korvel::testing::reap_within(child, 60s);
  io.stop();
  node.join();
  const std::string printed = file_text(std::string(folder) + "/out");
  const std::string said = file_text(std::string(folder) + "/err");
  std::filesystem::remove_all(folder);

  ASSERT_EQ(end.status, 0) << korvel::testing::describe(end) << "\n" << said.substr(0, 2000);
  // The warning once, then the session's end.
  const auto warned = said.find(kCut);
  EXPECT_NE(warned, std::string::npos) << said.substr(0, 2000);
  EXPECT_EQ(said.find(kCut, warned + 1), std::string::npos);
  EXPECT_NE(said.find("completed (exit code: Some(0))]"), std::string::npos)
      << said.substr(0, 2000);
  // The newest lines, up to the budget, ending with the last page whole; not the first page.
  EXPECT_LE(printed.size(), std::size_t{64} << 20);
  EXPECT_GT(printed.size(), std::size_t{60} << 20);
  std::string last_page;
  for (int i = 0; i < 1024; ++i) {
    std::string line = "z" + std::to_string(i) + ":";
    line.resize(999, 'z');
    last_page += line + "\n";
  }
  EXPECT_TRUE(printed.ends_with(last_page));
  EXPECT_TRUE(printed.starts_with("h"));
  // It resumed from the snapshot's end.
  EXPECT_NE(heard.resume.find(R"("type":"subscribe_output")"), std::string::npos) << heard.resume;
  EXPECT_NE(heard.resume.find(R"("from_seq":9)"), std::string::npos) << heard.resume;
}

}  // namespace
}  // namespace korvel::node
