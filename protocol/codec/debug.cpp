#include "protocol/codec/debug.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "protocol/json/number_format.h"

namespace korvel::codec {
namespace {

// Whether a character is shown as an escape rather than as itself: controls, format and
// private-use characters, unassigned code points, separators other than the space, and
// combining marks (which would otherwise attach to the quote before them).
bool needs_escape(char32_t c) {
  if (c == ' ') return false;
  return unicode::is_invisible_category(c) || unicode::is_grapheme_extend(c);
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
    const char32_t c = next_utf8_or_replacement(v, i);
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
  d.open('[');
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    d.item(i);
    json::append_u64(d.out(), v.data[i]);
  }
  d.close(']', v.data.size());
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
      out += "Array ";
      d.open('[');
      std::size_t count = 0;
      for (const json::Value& e : v.as_array()) {
        d.item(count++);
        debug(d, e);
      }
      d.close(']', count);
      return;
    }
    case json::Kind::Object: {
      out += "Object ";
      d.open('{');
      std::size_t count = 0;
      for (const json::Member& m : v.as_object().members()) {
        d.item(count++);
        debug(d, std::string_view(m.key));
        out += ": ";
        debug(d, m.value);
      }
      d.close('}', count);
      return;
    }
  }
}

}  // namespace korvel::codec
