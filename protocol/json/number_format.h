#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::json {

// Room the put_ functions below need at most.
inline constexpr std::size_t kMaxIntegerText = 20;
inline constexpr std::size_t kMaxFloatText = 40;

// Shortest text that reads back to the same value, always with a "." or an exponent
// ("1.0", "0.1", "1e20", "1.5e-7"). Callers handle non-finite values themselves.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// The same forms written at `p`; each returns the end of what it wrote.
char* put_f64(char* p, double value);
char* put_f32(char* p, float value);
char* put_u64(char* p, std::uint64_t value);
char* put_i64(char* p, std::int64_t value);

// The diagnostic form: plain between 1e-4 and 1e16 ("0.0001", "12.5"), else with an exponent
// ("1e16", "1.5e-5"); "NaN", "inf", "-inf".
void append_debug_f64(std::string& out, double value);
void append_debug_f32(std::string& out, float value);

// The float as error texts name it: the shortest form above, or "NaN", "inf", "-inf".
std::string describe_float(double value);

}  // namespace korvel::json
