#include "testnode/config_file.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <variant>

#include "core/files/text_file.h"
#include "core/result/result_try.h"
#include "core/text/base64.h"

namespace korvel::testnode {

namespace {

// A value this reader understands; anything else is kept as its text, for an error if a needed
// key holds it.
struct Other {
  std::string text;
};
using TomlValue = std::variant<std::string, std::int64_t, bool, Other>;

struct Entry {
  std::size_t line = 0;
  TomlValue value;
};

// UTF-8 of a Unicode scalar value; false for a surrogate or a value past U+10FFFF.
bool append_code_point(std::string& out, std::uint32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Reads a basic string after its opening quote; `rest` is left after the closing quote.
Result<std::string> basic_string(std::string_view& rest) {
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == rest.size()) break;
    switch (rest[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = rest[i] == 'u' ? 4 : 8;
        std::uint32_t code = 0;
        const std::string_view hex = rest.substr(i + 1, digits);
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
        if (hex.size() != digits || ec != std::errc() || end != hex.data() + hex.size()) {
          return make_error("a bad \\u escape");
        }
        if (!append_code_point(out, code)) return make_error("a bad \\u escape");
        i += digits;
        break;
      }
      default:
        return make_error(fmt::format("an unknown escape \\{}", rest[i]));
    }
  }
  return make_error("a string without its closing quote");
}

Result<TomlValue> value_of(std::string_view text) {
  if (text.starts_with('"') && !text.starts_with("\"\"\"")) {
    std::string_view rest = text.substr(1);
    KORVEL_ASSIGN_OR_RETURN(auto s, basic_string(rest));
    if (!trim(rest).empty() && !trim(rest).starts_with('#')) {
      return make_error("text after the string");
    }
    return TomlValue(std::move(s));
  }
  if (text.starts_with('\'') && !text.starts_with("'''")) {
    const std::size_t close = text.find('\'', 1);
    if (close == std::string_view::npos) return make_error("a string without its closing quote");
    return TomlValue(std::string(text.substr(1, close - 1)));
  }
  const std::string_view bare = trim(text.substr(0, text.find('#')));
  if (bare == "true") return TomlValue(true);
  if (bare == "false") return TomlValue(false);
  std::string digits;
  for (char c : bare) {
    if (c != '_') digits += c;
  }
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
    return TomlValue(number);
  }
  return TomlValue(Other{std::string(bare)});
}

using Table = std::map<std::string, Entry, std::less<>>;

Error at_line(std::size_t line, std::string message) {
  return make_error(fmt::format("line {}: {}", line, message));
}

Result<std::optional<std::string>> string_key(const Table& table, std::string_view key) {
  const auto found = table.find(key);
  if (found == table.end()) return std::optional<std::string>();
  if (const auto* s = std::get_if<std::string>(&found->second.value)) return std::optional(*s);
  return at_line(found->second.line, fmt::format("\"{}\" must be a string", key));
}

Result<std::optional<std::int64_t>> integer_key(const Table& table, std::string_view key) {
  const auto found = table.find(key);
  if (found == table.end()) return std::optional<std::int64_t>();
  if (const auto* n = std::get_if<std::int64_t>(&found->second.value)) return std::optional(*n);
  return at_line(found->second.line, fmt::format("\"{}\" must be an integer", key));
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> base64_key(const Table& table, std::string_view key,
                                               std::size_t line) {
  KORVEL_ASSIGN_OR_RETURN(auto text, string_key(table, key));
  if (!text) return at_line(line, fmt::format("[pairing] needs \"{}\"", key));
  auto bytes = base64_decode(*text);
  if (!bytes || bytes->size() != N) {
    return at_line(table.find(key)->second.line,
                   fmt::format("\"{}\" must be the Base64 of {} bytes", key, N));
  }
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Result<std::optional<PairingSecret>> pairing_of(const Table& table, std::size_t header_line) {
  PairingSecret secret;
  KORVEL_ASSIGN_OR_RETURN(auto key, base64_key<32>(table, "verifier", header_line));
  KORVEL_ASSIGN_OR_RETURN(auto salt, base64_key<16>(table, "salt", header_line));
  secret.key = key;
  secret.salt = salt;
  KORVEL_ASSIGN_OR_RETURN(auto iterations, integer_key(table, "iterations"));
  if (iterations) {
    if (*iterations < 1 || *iterations > UINT32_MAX) {
      return at_line(table.find("iterations")->second.line, "\"iterations\" is out of range");
    }
    secret.iterations = static_cast<std::uint32_t>(*iterations);
  }
  KORVEL_ASSIGN_OR_RETURN(auto kind, string_key(table, "kind"));
  if (!kind || (*kind != "generated" && *kind != "custom")) {
    return at_line(header_line, "[pairing] needs \"kind\": \"generated\" or \"custom\"");
  }
  secret.kind = *kind == "generated" ? proto::PairingKind::Generated : proto::PairingKind::Custom;
  return std::optional(secret);
}

}  // namespace

Result<NodeConfigFile> parse_node_config_file(std::string_view text) {
  Table top;
  Table pairing;
  std::size_t pairing_line = 0;
  std::string table_name;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t newline = text.find('\n');
    const std::string_view line = trim(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) return at_line(number, "a table header without \"]\"");
      table_name = std::string(trim(line.substr(1, close - 1)));
      if (table_name == "pairing") pairing_line = number;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return at_line(number, "expected \"key = value\"");
    std::string key(trim(line.substr(0, equals)));
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'')) {
      key = key.substr(1, key.size() - 2);
    }
    auto value = value_of(trim(line.substr(equals + 1)));
    if (!value) return at_line(number, value.error().full_text());
    if (table_name.empty()) {
      top[key] = Entry{number, std::move(*value)};
    } else if (table_name == "pairing") {
      pairing[key] = Entry{number, std::move(*value)};
    }
  }

  NodeConfigFile out;
  KORVEL_ASSIGN_OR_RETURN(auto bind, string_key(top, "bind"));
  out.bind = bind;
  KORVEL_ASSIGN_OR_RETURN(auto token, string_key(top, "token"));
  out.token = token;
  KORVEL_ASSIGN_OR_RETURN(auto name, string_key(top, "display_name"));
  out.display_name = name;
  KORVEL_ASSIGN_OR_RETURN(auto port, integer_key(top, "port"));
  if (port) {
    if (*port < 0 || *port > 65535) {
      return at_line(top.find("port")->second.line, "\"port\" must be from 0 to 65535");
    }
    out.port = static_cast<std::uint16_t>(*port);
  }
  if (pairing_line != 0) {
    KORVEL_ASSIGN_OR_RETURN(auto secret, pairing_of(pairing, pairing_line));
    out.pairing = secret;
  }
  return out;
}

Result<NodeConfigFile> read_node_config_file(const std::filesystem::path& path) {
  auto text = files::read_utf8_file(path);
  if (!text) return with_context("reading " + path.string(), text.error());
  if (!*text) return make_error(path.string() + ": no such file");
  auto config = parse_node_config_file(**text);
  if (!config) return with_context(path.string(), config.error());
  return config;
}

}  // namespace korvel::testnode
