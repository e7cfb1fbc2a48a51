#include "protocol/codec/debug.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "protocol/json/number_format.h"

namespace korvel::codec {
namespace {

// Whether a character is shown as an escape rather than as itself: controls, format and
// private-use characters, unassigned code points, separators other than the space, and
// combining marks (which would otherwise attach to the quote before them).
bool needs_escape(UChar32 c) {
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// Decodes one UTF-8 character at `i`; invalid bytes come back as U+FFFD, one byte each.
UChar32 next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  UChar32 c = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return c;
}

}  // namespace

void debug(DebugWriter& d, bool v) {
  d.out() += v ? "true" : "false";
}
void debug(DebugWriter& d, std::int64_t v) {
  json::append_i64(d.out(), v);
}
void debug(DebugWriter& d, std::uint64_t v) {
  json::append_u64(d.out(), v);
}
void debug(DebugWriter& d, double v) {
  json::append_debug_f64(d.out(), v);
}
void debug(DebugWriter& d, float v) {
  json::append_debug_f32(d.out(), v);
}

void debug(DebugWriter& d, std::string_view v) {
  std::string& out = d.out();
  out += '"';
  for (std::size_t i = 0; i < v.size();) {
    const std::size_t start = i;
    const UChar32 c = next_char(v, i);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (c == 0xFFFD && v.substr(start, i - start) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(v.substr(start, i - start));
    }
  }
  out += '"';
}

void debug(DebugWriter& d, const json::Uuid& v) {
  json::append_uuid(d.out(), v);
}
void debug(DebugWriter& d, const json::Timestamp& v) {
  json::append_timestamp(d.out(), v);
}

void debug(DebugWriter& d, const Bytes& v) {
  d.out() += '[';
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    if (i != 0) d.out() += ", ";
    json::append_u64(d.out(), v.data[i]);
  }
  d.out() += ']';
}

void debug(DebugWriter& d, const json::Value& v) {
  std::string& out = d.out();
  switch (v.kind()) {
    case json::Kind::Null:
      out += "Null";
      return;
    case json::Kind::Bool:
      out += v.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64:
      out += "Number(";
      json::append_compact(out, v);
      out += ')';
      return;
    case json::Kind::String:
      out += "String(";
      debug(d, std::string_view(v.as_string()));
      out += ')';
      return;
    case json::Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const json::Value& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug(d, e);
      }
      out += ']';
      return;
    }
    case json::Kind::Object: {
      out += "Object {";
      bool first = true;
      for (const json::Member& m : v.as_object().members()) {
        if (!first) out += ", ";
        first = false;
        debug(d, std::string_view(m.key));
        out += ": ";
        debug(d, m.value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace korvel::codec
