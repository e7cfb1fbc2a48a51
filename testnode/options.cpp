#include "testnode/options.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "util/files/text_file.h"

namespace korvel::testnode {

namespace {

enum class Takes { nothing, value };

struct OptionForm {
  std::string_view name;
  Takes takes;
};

constexpr OptionForm kOptions[] = {
    {"--host", Takes::value},
    {"--port", Takes::value},
    {"--token", Takes::value},
    {"--token-file", Takes::value},
    {"--cluster-token", Takes::value},
    {"--session-token", Takes::value},
    {"--tls", Takes::nothing},
    {"--key-file", Takes::value},
    {"--fixture", Takes::value},
    {"--access-file", Takes::value},
    {"--exit-on-stdin-close", Takes::nothing},
    {"--version", Takes::nothing},
    {"--help", Takes::nothing},
};

const OptionForm* find_option(std::string_view name) {
  for (const auto& form : kOptions) {
    if (form.name == name) return &form;
  }
  return nullptr;
}

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
    return make_error(fmt::format("--port: \"{}\" is not a port number (0 to 65535)", text));
  }
  return static_cast<std::uint16_t>(value);
}

Status<> apply(Options& options, std::string_view name, std::string_view value) {
  if (name == "--host") {
    options.host = value;
  } else if (name == "--port") {
    auto port = parse_port(value);
    if (!port) return std::move(port).error();
    options.port = *port;
  } else if (name == "--token") {
    options.token = std::string(value);
  } else if (name == "--token-file") {
    options.token_file = std::filesystem::path(value);
  } else if (name == "--cluster-token") {
    options.cluster_token = std::string(value);
  } else if (name == "--session-token") {
    options.session_token = std::string(value);
  } else if (name == "--tls") {
    options.tls = true;
  } else if (name == "--key-file") {
    options.key_file = std::filesystem::path(value);
  } else if (name == "--fixture") {
    options.fixture = std::filesystem::path(value);
  } else if (name == "--access-file") {
    options.access_file = std::filesystem::path(value);
  } else if (name == "--exit-on-stdin-close") {
    options.exit_on_stdin_close = true;
  } else if (name == "--version") {
    options.version = true;
  } else if (name == "--help") {
    options.help = true;
  }
  return Unit{};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inline_value;
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      inline_value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const OptionForm* option = find_option(arg);
    if (option == nullptr) return make_error(fmt::format("unknown argument \"{}\"", args[i]));
    std::string_view value;
    if (option->takes == Takes::value) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return make_error(fmt::format("{} needs a value", option->name));
      }
    } else if (inline_value) {
      return make_error(fmt::format("{} takes no value", option->name));
    }
    if (auto applied = apply(options, option->name, value); !applied) {
      return std::move(applied).error();
    }
  }
  if (options.version || options.help) return options;
  if (options.token && options.token_file) {
    return make_error("give the node token once: --token or --token-file");
  }
  if (!options.token && !options.token_file) {
    return make_error("a node token is required: --token or --token-file");
  }
  if (options.token && options.token->empty()) return make_error("--token must not be empty");
  if (options.key_file && !options.tls) return make_error("--key-file needs --tls");
  return options;
}

std::string usage_text() {
  return R"(usage: korvel-testnode (--token T | --token-file F) [options]

A stand-in Korvel node for tests and demonstrations: WebSocket at /ws, the identity proof, token
authentication, scripted replies and a small live model of sessions.

  --host H               address to listen on (default 127.0.0.1)
  --port N               port to listen on (default 9178; 0 picks a free port)
  --token T              the node token
  --token-file F         read the node token from F
  --cluster-token T      also prove the identity with, and accept, this cluster token
  --session-token T      also accept T in auth, like a session credential
  --tls                  TLS 1.3 with the node's Ed25519 raw public key
  --key-file F           the node key (PEM); generated and written to F when F does not exist
  --fixture F.json       scripted replies: request type -> array of replies
  --access-file PATH     write a local-daemon.toml access file for this node
  --exit-on-stdin-close  stop when standard input reaches its end
  --version              print the version and exit

The first line of output is "listening on HOST:PORT"; a TLS node adds "identity <64 hex>".
)";
}

Result<std::string> read_token_file(const std::filesystem::path& path) {
  auto text = files::read_utf8_file(path);
  if (!text) return with_context("reading " + path.string(), text.error());
  if (!*text) return make_error("reading " + path.string() + ": no such file");
  std::string_view token = **text;
  while (!token.empty() && is_space(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_space(token.back())) token.remove_suffix(1);
  if (token.empty()) return make_error(path.string() + " holds no token");
  return std::string(token);
}

Result<net::Ed25519KeyPair> load_or_create_key(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto key = net::Ed25519KeyPair::load(path);
    if (!key) return with_context("loading the node key from " + path.string(), key.error());
    return key;
  }
  auto key = net::Ed25519KeyPair::generate();
  if (!key) return with_context("generating a node key", key.error());
  if (auto saved = key->save(path); !saved) {
    return with_context("saving the node key to " + path.string(), saved.error());
  }
  return key;
}

Result<NodeConfig> node_config_from(const Options& options) {
  NodeConfig config;
  config.host = options.host;
  config.port = options.port;
  if (options.token_file) {
    auto token = read_token_file(*options.token_file);
    if (!token) return std::move(token).error();
    config.token = std::move(*token);
  } else if (options.token) {
    config.token = *options.token;
  }
  config.cluster_token = options.cluster_token;
  config.session_token = options.session_token;
  if (options.fixture) {
    auto fixture = Fixture::load(*options.fixture);
    if (!fixture) return std::move(fixture).error();
    config.fixture = std::move(*fixture);
  }
  if (options.tls) {
    auto key =
        options.key_file ? load_or_create_key(*options.key_file) : net::Ed25519KeyPair::generate();
    if (!key) return std::move(key).error();
    auto tls = net::RpkServerConfig::create(*key);
    if (!tls) return with_context("setting up TLS", tls.error());
    config.tls = std::move(*tls);
  }
  return config;
}

}  // namespace korvel::testnode
