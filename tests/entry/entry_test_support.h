#pragma once

// Shared by the command-line entry tests: a private configuration folder and a clean product
// environment per test, a way to run the whole dispatcher on string streams, and a node on a
// loopback port that answers the handshake and a scripted reply.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/main/entry.h"
#include "net/accept.h"
#include "protocol/connection.h"
#include "protocol/json/value.h"
#include "protocol/messages.h"
#include "tests/settings/temp_config_home.h"

extern char** environ;

namespace korvel::entry::testing {

using settings::testing::read_file;
using settings::testing::write_file;

// Sets (a value) or unsets (none) variables for one scope, putting the old values back after.
class ScopedEnv {
 public:
  using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;

  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars)
      : ScopedEnv(Vars(vars)) {}
  explicit ScopedEnv(const Vars& vars) {
    for (const auto& [name, value] : vars) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every test starts with no product variable set, log events off, and a configuration folder of
// its own (XDG_CONFIG_HOME inside a fresh temporary folder).
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ScopedEnv::Vars vars;
    for (const std::string& name : product_variable_names()) vars.emplace_back(name, std::nullopt);
    vars.emplace_back("XDG_CONFIG_HOME", (root_ / "xdg").string());
    // The machine's node settings are the test's too, never this machine's.
    vars.emplace_back("KORVEL_SYSTEM_ROOT", (root_ / "system").string());
    vars.emplace_back("KORVEL_LOG", "off");
    vars.emplace_back("NO_COLOR", "1");
    env_.emplace(vars);
  }

  void TearDown() override {
    // Whatever product variable the test set (the carry-over writes some) goes; the scope then
    // puts the ones from before the test back.
    for (const std::string& name : product_variable_names()) ::unsetenv(name.c_str());
    env_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static std::vector<std::string> product_variable_names() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::string name = text.substr(0, text.find('='));
      if (name.starts_with("KORVEL_") || name.starts_with("OLMET_")) names.push_back(name);
    }
    return names;
  }

  std::filesystem::path config_folder() const { return root_ / "xdg" / "korvel"; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> env_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  UpdateCheck update_check{};
  std::chrono::milliseconds update_wait = kUpdateCheckWait;
  std::string input{};
};

// The whole dispatcher on string streams, as `korvel <words...>`.
inline RunResult run_korvel(std::vector<std::string> words, RunOptions options = {}) {
  words.insert(words.begin(), "korvel");
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(options.input);
  CommandStreams io{out, err, in, false, options.update_check, options.update_wait};
  const int status = run_command_line(std::move(words), io);
  return {status, out.str(), err.str()};
}

// What the loopback node says.
struct NodeScript {
  std::optional<std::string> version = "1.15.71";
  std::optional<std::string> platform = "linux-x64";
  // Raw texts sent, in order, when a `get_cluster_config` request arrives.
  std::vector<std::string> cluster_config_replies{};
};

// A plain-WebSocket node on 127.0.0.1 that accepts every token. It runs on a thread of its own
// until it is destroyed.
class LoopbackNode {
 public:
  explicit LoopbackNode(NodeScript script)
      : script_(std::move(script)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    boost::asio::co_spawn(io_, serve(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackNode() {
    io_.stop();
    thread_.join();
  }
  LoopbackNode(const LoopbackNode&) = delete;
  LoopbackNode& operator=(const LoopbackNode&) = delete;

  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

  // The "type" of every request received, in order.
  std::vector<std::string> request_types() const {
    std::lock_guard lock(mutex_);
    return request_types_;
  }
  std::optional<std::string> last_token() const {
    std::lock_guard lock(mutex_);
    return last_token_;
  }

 private:
  boost::asio::awaitable<void> serve() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, session(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket) {
    auto ws = co_await net::accept_node_websocket(std::move(socket), nullptr);
    if (!ws) co_return;
    for (;;) {
      auto message = co_await ws->receive();
      if (!message) co_return;
      auto value = json::parse_value(message->data);
      if (!value || value->kind() != json::Kind::Object) continue;
      const json::Value* type = value->as_object().find("type");
      if (type == nullptr || type->kind() != json::Kind::String) continue;
      {
        std::lock_guard lock(mutex_);
        request_types_.push_back(type->as_string());
      }
      if (type->as_string() == "auth") {
        if (const json::Value* token = value->as_object().find("token")) {
          std::lock_guard lock(mutex_);
          last_token_ = token->as_string();
        }
        ServerMessage reply;
        reply = ServerMessage::AuthResult{.success = true,
                                          .message = std::nullopt,
                                          .daemon_version = script_.version,
                                          .platform = script_.platform,
                                          .cluster_token = std::nullopt,
                                          .node_name = std::nullopt,
                                          .build_date = std::nullopt,
                                          .connection_id = std::nullopt};
        const std::string text = write_server_message_json(reply);
        if (!co_await ws->send_text(text)) co_return;
      } else if (type->as_string() == "get_cluster_config") {
        for (const std::string& text : script_.cluster_config_replies) {
          if (!co_await ws->send_text(text)) co_return;
        }
      }
    }
  }

  NodeScript script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> request_types_;
  std::optional<std::string> last_token_;
};

// A 64-character identity and its fingerprint, for cluster_config replies.
inline constexpr std::string_view kIdentity =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline constexpr std::string_view kFingerprint = "0011-2233-4455-6677";

// A node's cluster configuration with only the keys a client cannot do without.
inline std::string cluster_config_text(std::string_view identity, std::string_view node_id) {
  return "{\"type\":\"cluster_config\",\"identity\":\"" + std::string(identity) +
         "\",\"node_id\":\"" + std::string(node_id) +
         "\",\"peer_port\":9179,\"peers\":[],\"pairing\":{\"state\":\"none\"}}";
}

}  // namespace korvel::entry::testing
