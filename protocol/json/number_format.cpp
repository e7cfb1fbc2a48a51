#include "protocol/json/number_format.h"

#include <charconv>
#include <cmath>

namespace korvel::json {
namespace {

// Lays out the shortest digits of a finite value: plain notation while the number stays within
// `max_plain` digits of the point, exponent notation beyond.
template <class Float>
void append_shortest(std::string& out, Float value, int max_plain, int min_negative_kk,
                     bool debug_layout = false) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int length = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk

  if (debug_layout) {
    // Plain notation between 1e-4 and 1e16, exponent notation outside.
    const bool plain = kk > -4 && kk <= 16;
    if (!plain) {
      max_plain = -1000;
      min_negative_kk = 1000;
    } else {
      max_plain = 1000;
      min_negative_kk = -1000;
    }
  }
  if (k >= 0 && kk <= max_plain) {
    out.append(digits, length);
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (kk > min_negative_kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    append_i64(out, kk - 1);
  }
}

}  // namespace

void append_f64(std::string& out, double value) {
  append_shortest(out, value, 16, -5);
}

void append_f32(std::string& out, float value) {
  append_shortest(out, value, 13, -6);
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_debug_f64(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
  } else {
    append_shortest(out, value, 0, 0, true);
  }
}

void append_debug_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    append_debug_f64(out, value);
  } else {
    append_shortest(out, value, 0, 0, true);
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
