// A node that answers a history resync without end, against the korvel program: the program
// drops the resync once it passes its memory budget and asks for it again, so its peak memory,
// read from outside, stays bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Answers `auth` and `attach`, says the stream must resync, and answers the history request with
// pages of 1 MiB of lines that always say there is more.
asio::awaitable<void> endless_history(tcp::acceptor& acceptor) {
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
  std::string lines;
  for (int i = 0; i < 1024; ++i) lines += (i == 0 ? "\"" : ",\"") + std::string(1000, 'h') + "\"";
  const std::string page = R"({"type":"session_history","session_id":")" + session +
                           R"(","request_id":")" + request_id + R"(","lines":[)" + lines +
                           R"(],"more":true})";
  for (;;) co_await say(page);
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

TEST(HostileNode, AnEndlessHistoryResyncHoldsBoundedMemory) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(io, endless_history(acceptor), asio::detached);
  std::thread node([&io] { io.run_for(60s); });

  char folder[] = "/tmp/korvel-history-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string err_path = std::string(folder) + "/err";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    ::setenv("KORVEL_TOKEN", "tok", 1);
    ::setenv("KORVEL_LOG", "off", 1);
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (out == nullptr || err == nullptr) ::_exit(126);
    const std::string port_text = std::to_string(port);
    ::execl(KORVEL_BINARY, KORVEL_BINARY, "--host", "127.0.0.1", "--port", port_text.c_str(),
            "attach", std::string(kSession).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Waits (bounded) until the resync went past its budget and was asked for again.
  const std::string dropped = "it was dropped and is asked for again";
  std::string said;
  for (int i = 0; i < 600 && said.find(dropped) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(err_path);
    said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A little longer, so that a resync that is not bounded would show in the peak.
  std::this_thread::sleep_for(2s);
  const std::size_t peak = peak_kib(child);
  // The attach would go on forever; the measurement done, it is ended on purpose.
  korvel::testing::kill_on_purpose(child, "korvel attach");
  io.stop();
  node.join();
  std::filesystem::remove_all(folder);

  EXPECT_NE(said.find(dropped), std::string::npos) << said;
  // The program itself, the 64 MiB budget and what one page and its parsing take.
  EXPECT_LT(peak, std::size_t{400} << 10) << "peak KiB";
}

}  // namespace
}  // namespace korvel::node
