/*
 * Turns numbers into text with no terminator; both float widths share one digit layout, which
 * differs only in where exponent notation starts. The append_ functions format into a stack buffer
 * and then extend the string, so text already there stays. The put_ functions take no buffer size,
 * so their caller guarantees the room.
 */
#include "protocol/json/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace korvel::json {
namespace {

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// Lays out the shortest digits of a finite value: plain notation while the number stays within
// `max_plain` digits of the point, exponent notation beyond.
template <class Float>
char* put_shortest(char* p, Float value, int max_plain, int min_negative_kk,
                   bool debug_layout = false) {
  if (value == 0) return put(p, std::signbit(value) ? "-0.0" : "0.0");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* q = buf;
  const char* end = res.ptr;
  if (*q == '-') {
    *p++ = '-';
    ++q;
  }
  char digits[32];
  int length = 0;
  while (q < end && *q != 'e') {
    if (*q != '.') digits[length++] = *q;
    ++q;
  }
  int exponent = 0;
  // from_chars accepts a minus but rejects a plus, so the plus of "e+03" is stepped over first.
  std::from_chars(q + 1 + (q[1] == '+'), end, exponent);
  // 1234.5 arrives as "1.2345e+03": digits 12345, k = 3 - 4 = -1, kk = 5 - 1 = 4, so four digits
  // go before the point.
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk

  if (debug_layout) {
    // Plain notation between 1e-4 and 1e16, exponent notation outside.
    const bool plain = kk > -4 && kk <= 16;
    if (!plain) {
      // A finite double keeps kk well inside -1000 to 1000, so these limits rule out every plain
      // branch below, and the opposite pair rules out the exponent form.
      max_plain = -1000;
      min_negative_kk = 1000;
    } else {
      max_plain = 1000;
      min_negative_kk = -1000;
    }
  }
  if (k >= 0 && kk <= max_plain) {
    p = put(p, std::string_view(digits, length));
    p = std::fill_n(p, k, '0');
    return put(p, ".0");
  }
  if (kk > 0 && kk <= max_plain) {
    p = put(p, std::string_view(digits, kk));
    *p++ = '.';
    return put(p, std::string_view(digits + kk, length - kk));
  }
  if (kk > min_negative_kk && kk <= 0) {
    p = put(p, "0.");
    p = std::fill_n(p, -kk, '0');
    return put(p, std::string_view(digits, length));
  }
  *p++ = digits[0];
  if (length > 1) {
    *p++ = '.';
    p = put(p, std::string_view(digits + 1, length - 1));
  }
  *p++ = 'e';
  // At most 20 characters precede the exponent (sign, 17 digits, point, "e"), so the 20 bytes
  // put_i64 may use still end within kMaxFloatText.
  return put_i64(p, kk - 1);
}

}  // namespace

char* put_f64(char* p, double value) {
  // 1e15 has kk = 16 and stays plain, 1e16 becomes "1e16"; 0.00001 has kk = -4 and stays plain,
  // 0.000001 becomes "1e-6".
  return put_shortest(p, value, 16, -5);
}

char* put_f32(char* p, float value) {
  return put_shortest(p, value, 13, -6);
}

char* put_u64(char* p, std::uint64_t value) {
  if (value < 10) {
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  // The largest value has exactly 20 digits, so the conversion cannot run out of room.
  return std::to_chars(p, p + kMaxIntegerText, value).ptr;
}

char* put_i64(char* p, std::int64_t value) {
  if (value >= 0) return put_u64(p, static_cast<std::uint64_t>(value));
  return std::to_chars(p, p + kMaxIntegerText, value).ptr;
}

void append_f64(std::string& out, double value) {
  char buf[kMaxFloatText];
  out.append(buf, put_f64(buf, value));
}

void append_f32(std::string& out, float value) {
  char buf[kMaxFloatText];
  out.append(buf, put_f32(buf, value));
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[kMaxIntegerText];
  out.append(buf, put_u64(buf, value));
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[kMaxIntegerText];
  out.append(buf, put_i64(buf, value));
}

void append_debug_f64(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
  } else {
    char buf[kMaxFloatText];
    out.append(buf, put_shortest(buf, value, 0, 0, true));
  }
}

void append_debug_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    append_debug_f64(out, value);
  } else {
    // Formatted as a float: widened to double, 0.1f would print as 0.10000000149011612.
    char buf[kMaxFloatText];
    out.append(buf, put_shortest(buf, value, 0, 0, true));
  }
}

std::string describe_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  append_f64(out, value);
  return out;
}

}  // namespace korvel::json
