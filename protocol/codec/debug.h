#pragma once

// The diagnostic text of protocol values in the notation of their declarations: one line
// (`AuthResult { success: true, message: None }`), used in logs and in error details, or the
// multi-line form with one field, element or entry a line, indented by four spaces a level.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/codec/traits.h"
#include "protocol/codec/types.h"

namespace korvel::codec {

class DebugWriter {
 public:
  explicit DebugWriter(std::string& out, bool multi_line = false)
      : out_(out), multi_line_(multi_line) {}
  std::string& out() { return out_; }

  // `Name { a: 1, b: 2 }`, or the bare name when there are no fields. Records nest, so each
  // keeps the enclosing record's field count and gives it back at its end.
  int begin_record(std::string_view name) {
    out_ += name;
    ++depth_;
    return std::exchange(fields_, 0);
  }
  template <class T>
  void field(std::string_view name, const T& value);
  void end_record(int enclosing_fields) {
    --depth_;
    if (fields_ != 0) close_with('}');
    fields_ = enclosing_fields;
  }
  void field_name(std::string_view name) {
    if (multi_line_) {
      out_ += fields_++ == 0 ? " {\n" : ",\n";
      indent(depth_);
    } else {
      out_ += fields_++ == 0 ? " { " : ", ";
    }
    out_ += name;
    out_ += ": ";
  }

  // The elements of a list, the entries of a map and the value inside `Some(...)`: `open` before
  // the first, `item` before each, `close` after the last (`count` of them).
  void open(char bracket) {
    out_ += bracket;
    ++depth_;
  }
  void item(std::size_t index) {
    if (multi_line_) {
      out_ += index == 0 ? "\n" : ",\n";
      indent(depth_);
    } else if (index != 0) {
      out_ += ", ";
    }
  }
  void close(char bracket, std::size_t count) {
    --depth_;
    if (count != 0 && multi_line_) {
      close_with(bracket);
    } else {
      out_ += bracket;
    }
  }

 private:
  void indent(int depth) { out_.append(static_cast<std::size_t>(depth) * 4, ' '); }
  // The last item's comma, a line of its own for the bracket in the multi-line form.
  void close_with(char bracket) {
    if (multi_line_) {
      out_ += ",\n";
      indent(depth_);
      out_ += bracket;
    } else {
      out_ += bracket == '}' ? " }" : std::string(1, bracket);
    }
  }

  std::string& out_;
  bool multi_line_ = false;
  int fields_ = 0;
  int depth_ = 0;
};

void debug(DebugWriter& d, bool v);
void debug(DebugWriter& d, std::int64_t v);
void debug(DebugWriter& d, std::uint64_t v);
void debug(DebugWriter& d, double v);
void debug(DebugWriter& d, float v);
void debug(DebugWriter& d, std::string_view v);
inline void debug(DebugWriter& d, const std::string& v) {
  debug(d, std::string_view(v));
}
void debug(DebugWriter& d, const json::Uuid& v);
void debug(DebugWriter& d, const json::Timestamp& v);
void debug(DebugWriter& d, const json::Value& v);
void debug(DebugWriter& d, const Bytes& v);
inline void debug(DebugWriter& d, Usize v) {
  debug(d, v.value);
}
template <class Int>
requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>) void debug(DebugWriter& d, Int v) {
  if constexpr (std::is_signed_v<Int>) {
    debug(d, static_cast<std::int64_t>(v));
  } else {
    debug(d, static_cast<std::uint64_t>(v));
  }
}

// Declared up front so that the container printers find each other. Declared types have
// printers of their own, out of line beside their declarations, found by argument-dependent
// lookup.
template <class T>
void debug(DebugWriter& d, const std::optional<T>& v);
template <class T>
void debug(DebugWriter& d, const std::vector<T>& v);
template <class T, std::size_t N>
void debug(DebugWriter& d, const std::array<T, N>& v);
template <class T>
void debug(DebugWriter& d, const StringMap<T>& m);
template <class T>
void debug(DebugWriter& d, const OrderedMap<T>& m);
template <class T>
void debug(DebugWriter& d, const UuidMap<T>& m);

template <class T>
void debug(DebugWriter& d, const Box<T>& v) {
  debug(d, *v);
}
template <class T>
void debug(DebugWriter& d, const std::optional<T>& v) {
  if (!v) {
    d.out() += "None";
    return;
  }
  d.out() += "Some";
  d.open('(');
  d.item(0);
  debug(d, *v);
  d.close(')', 1);
}
template <class T>
void debug(DebugWriter& d, const Patch<T>& v) {
  if (v.state == Patch<T>::State::Keep) {
    d.out() += "Keep";
  } else if (v.state == Patch<T>::State::Clear) {
    d.out() += "Clear";
  } else {
    d.out() += "Set";
    d.open('(');
    d.item(0);
    debug(d, v.value);
    d.close(')', 1);
  }
}
template <class Seq>
void debug_sequence(DebugWriter& d, const Seq& v) {
  d.open('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    d.item(i);
    debug(d, v[i]);
  }
  d.close(']', v.size());
}
template <class T>
void debug(DebugWriter& d, const std::vector<T>& v) {
  debug_sequence(d, v);
}
template <class T, std::size_t N>
void debug(DebugWriter& d, const std::array<T, N>& v) {
  debug_sequence(d, v);
}
template <class Map>
void debug_map(DebugWriter& d, const Map& m) {
  d.open('{');
  std::size_t count = 0;
  for (const auto& [key, value] : m) {
    d.item(count++);
    debug(d, key);
    d.out() += ": ";
    debug(d, value);
  }
  d.close('}', count);
}
template <class T>
void debug(DebugWriter& d, const StringMap<T>& m) {
  debug_map(d, m);
}
template <class T>
void debug(DebugWriter& d, const OrderedMap<T>& m) {
  debug_map(d, m);
}
template <class T>
void debug(DebugWriter& d, const UuidMap<T>& m) {
  debug_map(d, m);
}

template <class T>
void DebugWriter::field(std::string_view name, const T& value) {
  field_name(name);
  debug(*this, value);
}

// A secret shows only whether it is there.
template <class T>
void debug_secret(DebugWriter& d, const std::optional<T>& v) {
  d.out() += v ? "Some([redacted])" : "None";
}
template <class T>
void debug_secret(DebugWriter& d, const T&) {
  d.out() += "[redacted]";
}

template <class T>
void debug_record(DebugWriter& d, const T& v) {
  const int enclosing = d.begin_record(RecordTraits<T>::kDebugName);
  RecordTraits<T>::debug_fields(d, v);
  d.end_record(enclosing);
}

template <class E>
void debug_tagged(DebugWriter& d, const E& v) {
  std::visit(
      [&](const auto& payload) {
        if (!TaggedTraits<E>::kHoldsRecord[v.value.index()]) {
          debug(d, payload);
        } else {
          // A variant that holds a separately declared record shows it in parentheses.
          d.out() += TaggedTraits<E>::kDebugNames[v.value.index()];
          d.open('(');
          d.item(0);
          debug(d, payload);
          d.close(')', 1);
        }
      },
      v.value);
}

}  // namespace korvel::codec
