// Any bytes on a tool server's standard input, through the server's own loop and dispatch: every
// request is answered by exactly one compact JSON-RPC line in turn, nothing else reaches the
// output, and the loop ends with success or its reading error. The first byte picks the server.
// The node every call dials is a loopback port that is bound but never listens, so each call
// that needs the node fails at once, as it does when the node is down.
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "client/mcp/server/agent_context_server.h"
#include "client/mcp/server/korvel_server.h"
#include "client/mcp/server/report_server.h"
#include "client/mcp/server/stdio_server.h"
#include "client/mcp/server/team_server.h"
#include "client/scope/scopes_for_tests.h"
#include "core/files/handle_linux.h"
#include "fuzz/fuzz_support.h"
#include "protocol/json/value.h"

namespace {

using namespace korvel;

// A port on 127.0.0.1 that refuses every connection for as long as the process runs.
std::uint16_t refusing_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fuzz::fail("cannot bind a loopback port");
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

struct Fixture {
  std::ostream nowhere{nullptr};
  tool_framework::Endpoint endpoint;
  fuzz::MemoryFile in{"tool-server-in"};
  fuzz::MemoryFile out{"tool-server-out"};

  Fixture() {
    fuzz::use_private_home();
    // A team session's agent, so that team calls go as far as the node.
    ::setenv("KORVEL_TEAM_ID", "67e55044-10b1-426f-9247-bb680e5fe0c8", 1);
    ::setenv("KORVEL_SESSION_ID", "0b1c2d3e-4f50-4617-8899-aabbccddeeff", 1);
    endpoint.address = node::node_address("127.0.0.1", refusing_port());
    endpoint.token = "fuzz-token";
    endpoint.err = &nowhere;
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

mcp::ToolServer pick(std::uint8_t choice, const tool_framework::Endpoint& endpoint) {
  switch (choice % 4) {
    case 0:
      return mcp::knowledge_server(endpoint);
    case 1:
      return mcp::report_server(endpoint);
    case 2:
      return mcp::team_server(endpoint);
    default:
      return mcp::agent_context_server(endpoint);
  }
}

// Each answer line is a compact JSON object of JSON-RPC 2.0 with a result or an error.
std::size_t check_answers(std::string_view output) {
  std::size_t lines = 0;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    if (end == std::string_view::npos) fuzz::fail("an answer without its line feed", output);
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(end + 1);
    ++lines;
    auto parsed = json::parse_value(line);
    if (!parsed || parsed->kind() != json::Kind::Object) fuzz::fail("an answer is not JSON", line);
    const json::Object& answer = parsed->as_object();
    const json::Value* version = answer.find("jsonrpc");
    if (!version || version->kind() != json::Kind::String || version->as_string() != "2.0") {
      fuzz::fail("an answer without its version", line);
    }
    if (!answer.find("id") || (!answer.find("result") == !answer.find("error"))) {
      fuzz::fail("an answer without its id, or not one of result and error", line);
    }
  }
  return lines;
}

// Apart from the C entry: a coroutine lambda inside an extern "C" function gets one symbol for
// two of its parts from g++.
int run_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& f = fixture();
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  f.in.hold(input);
  f.out.clear();
  const mcp::ToolServer server = pick(data[0], f.endpoint);
  const mcp::LogEvent log = [](mcp::LogSeverity, std::string_view, std::string_view,
                               std::string_view, std::string_view) {};
  boost::asio::io_context context;
  scope::CommandScope command_scope = scope::CommandScopeForTests::on(context.get_executor());
  bool ended = false;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        (void)co_await mcp::run_stdio_server(server, files::handle_of_fd(f.in.fd()),
                                             files::handle_of_fd(f.out.fd()), log, command_scope);
        ended = true;
      },
      boost::asio::detached);
  context.run();
  if (!ended) fuzz::fail("the server loop did not end with its input");
  std::size_t line_feeds = 0;
  for (const char c : input) line_feeds += c == '\n';
  if (check_answers(f.out.contents()) > line_feeds + 1) fuzz::fail("more answers than lines");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return run_input(data, size);
}
