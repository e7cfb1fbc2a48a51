#include "protocol/json/timestamp.h"

#include <chrono>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "protocol/json/calendar.h"
#include "protocol/json/digits.h"
#include "protocol/json/scalar_readers.h"

namespace korvel::json {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Howard Hinnant's civil_from_days, the inverse of days_from_civil.
CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400;
  return {month <= 2 ? year + 1 : year, month, day};
}

// The same for days on or after 1970-01-01, below kDaysFromEpoch: Neri and Schneider's
// Euclidean affine form, whose multiplications in 32 bits make a shorter chain. Every timestamp
// a node writes takes this road.
constexpr std::uint32_t kDaysFromEpoch = 1'000'000'000;

CivilDate civil_from_days_since_epoch(std::uint32_t days) {
  // Days counted from a March 1st long before 1970, so that every count is positive.
  constexpr std::uint32_t kShiftEras = 82;
  const std::uint32_t n = days + 719'468 + 146'097 * kShiftEras;
  const std::uint32_t century_part = 4 * n + 3;
  const std::uint32_t century = century_part / 146'097;
  const std::uint32_t day_of_century = century_part % 146'097 / 4;
  const std::uint64_t year_part = std::uint64_t{2'939'745} * (4 * day_of_century + 3);
  const auto year_of_century = static_cast<std::uint32_t>(year_part >> 32);
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(year_part) / 2'939'745 / 4;
  const std::uint32_t month_part = 2141 * day_of_year + 197'913;
  const std::uint32_t month = month_part >> 16;
  const std::uint32_t day = (month_part & 0xFFFF) / 2141 + 1;
  const bool next_year = day_of_year >= 306;  // January and February
  const std::int64_t year = std::int64_t{100} * century + year_of_century -
                            std::int64_t{400} * kShiftEras + (next_year ? 1 : 0);
  return {year, next_year ? month - 12 : month, day};
}

bool is_leap_year(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
  int offset_sign = 1;
  int offset_hours = 0;
  int offset_minutes = 0;
};

// A cursor over the text; every read reports the reason of the first mismatch as the error
// text, or an empty view when it matched.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance(std::size_t count = 1) { pos_ += count; }
  std::string_view rest() const { return text_.substr(pos_); }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) advance();
  }

  std::string_view digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return timestamp_error::kTooShort;
      if (!is_digit(peek())) return timestamp_error::kInvalid;
      value = value * 10 + (peek() - '0');
      advance();
    }
    return {};
  }

  // Reads `count` digits and checks them against an inclusive range straight away, as a
  // field outside its range is the more useful report than what may follow it.
  std::string_view field(int count, int low, int high, int& value) {
    if (auto fault = digits(count, value); !fault.empty()) return fault;
    return value < low || value > high ? timestamp_error::kOutOfRange : std::string_view{};
  }

  std::string_view literal(char expected) {
    if (at_end()) return timestamp_error::kTooShort;
    if (peek() != expected) return timestamp_error::kInvalid;
    advance();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string_view read_fraction(Scanner& in, std::uint32_t& nanos) {
  if (in.at_end()) return timestamp_error::kTooShort;
  if (!is_digit(in.peek())) return timestamp_error::kInvalid;
  std::uint32_t scale = kNanosPerSecond;
  nanos = 0;
  // Digits past nanosecond precision carry nothing we can hold, so they are dropped.
  for (; !in.at_end() && is_digit(in.peek()); in.advance()) {
    if (scale > 1) {
      scale /= 10;
      nanos += static_cast<std::uint32_t>(in.peek() - '0') * scale;
    }
  }
  return {};
}

std::string_view read_offset(Scanner& in, Fields& f) {
  if (in.at_end()) return timestamp_error::kTooShort;
  const char c = in.peek();
  if (c == 'Z' || c == 'z') {
    in.advance();
    return {};
  }
  const std::string_view rest = in.rest();
  if (rest.size() >= 3 && to_lower(rest[0]) == 'u' && to_lower(rest[1]) == 't' &&
      to_lower(rest[2]) == 'c') {
    in.advance(3);
    return {};
  }
  if (c != '+' && c != '-') return timestamp_error::kInvalid;
  f.offset_sign = c == '-' ? -1 : 1;
  in.advance();
  // The hours are bounded only once the whole text has been read: a value over a day is a
  // range fault of the result, not of the syntax.
  if (auto fault = in.digits(2, f.offset_hours); !fault.empty()) return fault;
  if (!in.at_end() && (in.peek() == ':' || in.peek() == ' ')) in.advance();
  return in.field(2, 0, 59, f.offset_minutes);
}

std::string_view read_fields(Scanner& in, Fields& f) {
  std::string_view fault;
  if (!(fault = in.digits(4, f.year)).empty()) return fault;
  if (!(fault = in.literal('-')).empty()) return fault;
  if (!(fault = in.field(2, 1, 12, f.month)).empty()) return fault;
  if (!(fault = in.literal('-')).empty()) return fault;
  if (!(fault = in.field(2, 1, 31, f.day)).empty()) return fault;

  if (in.at_end()) return timestamp_error::kTooShort;
  if (in.peek() != 'T' && in.peek() != 't' && in.peek() != ' ') return timestamp_error::kInvalid;
  in.advance();

  if (!(fault = in.field(2, 0, 23, f.hour)).empty()) return fault;
  if (!(fault = in.literal(':')).empty()) return fault;
  if (!(fault = in.field(2, 0, 59, f.minute)).empty()) return fault;
  if (!(fault = in.literal(':')).empty()) return fault;
  if (!(fault = in.field(2, 0, 60, f.second)).empty()) return fault;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    if (!(fault = read_fraction(in, f.nanos)).empty()) return fault;
  }

  in.skip_blanks();
  if (!(fault = read_offset(in, f)).empty()) return fault;
  in.skip_blanks();
  if (!in.at_end()) return timestamp_error::kTooLong;

  // Checks that need the whole value come last, after the syntax is known to be complete.
  if (f.offset_hours > 23) return timestamp_error::kOutOfRange;
  if (f.day > days_in_month(f.year, f.month)) return timestamp_error::kOutOfRange;
  return {};
}

// Writes `value` in decimal at `p`, with zeros in front up to `width` digits; gives the end.
char* put_padded(char* p, std::uint64_t value, std::size_t width) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = count; i < width; ++i) *p++ = '0';
  while (count > 0) *p++ = digits[--count];
  return p;
}

// A fraction of `width` digits (3, 6 or 9), two at a time from the left.
char* put_fraction(char* p, std::uint32_t value, int width) {
  if (width == 9) {
    *p++ = static_cast<char>('0' + value / 100'000'000);
    value %= 100'000'000;
    width = 8;
  } else if (width == 3) {
    *p++ = static_cast<char>('0' + value / 100);
    return digits::put_two(p, value % 100);
  } else {
    p = digits::put_two(p, value / 10'000);
    value %= 10'000;
    width = 4;
  }
  if (width == 8) {
    p = digits::put_two(p, value / 1'000'000);
    p = digits::put_two(p, value / 10'000 % 100);
  }
  p = digits::put_two(p, value / 100 % 100);
  return digits::put_two(p, value % 100);
}

// Days since 1970-01-01 of a date of the years 0 to 9999, counted from the March 1st before
// it, 400 years on, so that nothing is negative and no division needs a sign.
std::int64_t days_from_civil_ad(unsigned year, unsigned month, unsigned day) {
  // From March 1st to the month's first day; January and February end the counting year.
  static constexpr std::uint16_t kDaysToMonth[12] = {306, 337, 0,   31,  61,  92,
                                                     122, 153, 184, 214, 245, 275};
  constexpr std::int64_t kShiftedEpoch = 719'468 + 146'097;
  const unsigned y = year + 400 - (month <= 2 ? 1 : 0);
  const unsigned days = y * 365 + y / 4 - y / 100 + y / 400 + kDaysToMonth[month - 1] + day - 1;
  return static_cast<std::int64_t>(days) - kShiftedEpoch;
}

#if defined(__SSE2__)
// Sixteen bytes of canonical text from `p`, whose bytes at `separators` (a bit each) must be
// those of `expected` and all others digits: their values as two-digit numbers, the pairs
// (0, 1), (2, 3) ... in 32-bit lanes of the first half and (8, 9) ... of the second, or false.
[[gnu::always_inline]] inline bool read_digit_pairs(const char* p, unsigned separators,
                                                    __m128i expected, __m128i& low_pairs,
                                                    __m128i& high_pairs) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Unsigned: a byte below '0' wraps past 9.
  const __m128i digits = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const auto is_digit = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits)));
  const auto is_expected = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, expected)));
  if (((is_digit & ~separators) | (is_expected & separators)) != 0xFFFF) return false;
  const __m128i zero = _mm_setzero_si128();
  const __m128i tens_ones = _mm_set1_epi32(0x0001'000A);
  low_pairs = _mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), tens_ones);
  high_pairs = _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), tens_ones);
  return true;
}

unsigned pair_at(__m128i pairs, int lane) {
  // The low 16 bits of the 32-bit lane hold the whole value.
  switch (lane) {
    case 0:
      return static_cast<unsigned>(_mm_extract_epi16(pairs, 0));
    case 1:
      return static_cast<unsigned>(_mm_extract_epi16(pairs, 2));
    case 2:
      return static_cast<unsigned>(_mm_extract_epi16(pairs, 4));
    default:
      return static_cast<unsigned>(_mm_extract_epi16(pairs, 6));
  }
}
#endif

// Reads "YYYY-MM-DDTHH:MM:SS" at `p` (19 bytes) into seconds since the epoch: false where the
// form or a field's range is not the canonical one (a leap second included).
[[gnu::always_inline]] inline bool read_canonical_seconds(const char* p, std::int64_t& seconds) {
  unsigned century, year_of_century, month, day, hour, minute, second;
#if defined(__SSE2__)
  // Bytes 0-15 hold the pairs that start at an even place, bytes 3-18 those at an odd one.
  __m128i date_low, date_high, time_low, time_high;
  if (!read_digit_pairs(p, 1u << 4 | 1u << 7 | 1u << 10 | 1u << 13,
                        _mm_setr_epi8(0, 0, 0, 0, '-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0),
                        date_low, date_high) ||
      !read_digit_pairs(p + 3, 1u << 1 | 1u << 4 | 1u << 7 | 1u << 10 | 1u << 13,
                        _mm_setr_epi8(0, '-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0),
                        time_low, time_high)) {
    return false;
  }
  century = pair_at(date_low, 0);
  year_of_century = pair_at(date_low, 1);
  day = pair_at(date_high, 0);
  minute = pair_at(date_high, 3);
  month = pair_at(time_low, 1);
  hour = pair_at(time_high, 0);
  second = pair_at(time_high, 3);
#else
  if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':') return false;
  const auto pair = [p](int at) {
    const unsigned tens = static_cast<unsigned char>(p[at]) - unsigned{'0'};
    const unsigned ones = static_cast<unsigned char>(p[at + 1]) - unsigned{'0'};
    return tens <= 9 && ones <= 9 ? tens * 10 + ones : 100;
  };
  century = pair(0);
  year_of_century = pair(2);
  month = pair(5);
  day = pair(8);
  hour = pair(11);
  minute = pair(14);
  second = pair(17);
  if (century > 99 || year_of_century > 99) return false;
#endif
  // Unsigned, so that a zero month or day wraps past the bound.
  if (month - 1 >= 12 || day - 1 >= 31 || hour > 23 || minute > 59 || second > 59) return false;
  const unsigned year = century * 100 + year_of_century;
  if (day > 28) [[unlikely]] {
    if (static_cast<int>(day) > days_in_month(static_cast<int>(year), static_cast<int>(month))) {
      return false;
    }
  }
  seconds =
      days_from_civil_ad(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

// After the whole seconds: "Z", or "." and 1 to 9 digits and "Z". Gives the end of the "Z",
// or null where the text in [p, end) does not go on so.
[[gnu::always_inline]] inline const char* read_canonical_fraction(const char* p, const char* end,
                                                                  std::uint32_t& nanos) {
  nanos = 0;
  if (p == end) return nullptr;
  if (*p == 'Z') return p + 1;
  if (*p != '.') return nullptr;
  // Milliseconds, the fraction nodes write, before the general count of digits.
  if (end - p >= 5 && p[4] == 'Z') {
    const unsigned hundreds = static_cast<unsigned char>(p[1]) - unsigned{'0'};
    const unsigned tens = static_cast<unsigned char>(p[2]) - unsigned{'0'};
    const unsigned ones = static_cast<unsigned char>(p[3]) - unsigned{'0'};
    if (hundreds <= 9 && tens <= 9 && ones <= 9) {
      nanos = (hundreds * 100 + tens * 10 + ones) * 1'000'000;
      return p + 5;
    }
  }
  static constexpr std::uint32_t kScale[10] = {0,      100'000'000, 10'000'000, 1'000'000, 100'000,
                                               10'000, 1'000,       100,        10,        1};
  ++p;
  std::uint32_t value = 0;
  int count = 0;
  for (; p != end && count <= 9; ++p, ++count) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (count == 0 || count > 9 || p == end || *p != 'Z') return nullptr;
  nanos = value * kScale[count];
  return p + 1;
}

}  // namespace

// Howard Hinnant's days_from_civil.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

Timestamp timestamp_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return Timestamp{seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

bool read_canonical_timestamp(std::string_view text, Timestamp& out) {
  constexpr std::size_t kWholeSeconds = 19;
  if (text.size() < kWholeSeconds + 1) return false;
  const char* p = text.data();
  const char* end = p + text.size();
  Timestamp t;
  if (!read_canonical_seconds(p, t.seconds) ||
      read_canonical_fraction(p + kWholeSeconds, end, t.nanos) != end) {
    return false;
  }
  out = t;
  return true;
}

std::size_t read_quoted_canonical_timestamp(const char* p, std::size_t available, Timestamp& out) {
  // The quote, the whole seconds and at least the "Z" and the closing quote.
  constexpr std::size_t kWholeSeconds = 19;
  Timestamp t;
  if (available < kWholeSeconds + 3 || p[0] != '"' || !read_canonical_seconds(p + 1, t.seconds)) {
    return 0;
  }
  const char* end = p + available;
  const char* zone_end = read_canonical_fraction(p + 1 + kWholeSeconds, end, t.nanos);
  if (zone_end == nullptr || zone_end == end || *zone_end != '"') return 0;
  out = t;
  return static_cast<std::size_t>(zone_end + 1 - p);
}

Result<Timestamp> parse_timestamp(std::string_view text) {
  if (Timestamp t; read_canonical_timestamp(text, t)) return t;
  Scanner in(text);
  Fields f;
  if (auto fault = read_fields(in, f); !fault.empty()) return Error{std::string(fault)};

  const bool leap = f.second == 60;
  const std::int64_t local_seconds =
      days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
          kSecondsPerDay +
      f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second);
  const std::int64_t offset = f.offset_sign * (f.offset_hours * 3600 + f.offset_minutes * 60);
  return Timestamp{local_seconds - offset, f.nanos + (leap ? kNanosPerSecond : 0)};
}

namespace {

// From 1970 to the end of 9999: the year has four digits and no sign, and the day count fits the
// shorter calendar arithmetic. Every timestamp a node writes is one of these.
constexpr std::int64_t kFourDigitYearsEnd = 253'402'300'800;  // 10000-01-01T00:00:00Z
static_assert(kFourDigitYearsEnd / kSecondsPerDay < kDaysFromEpoch);

// "-MM-DDTHH:MM:SS", the fraction and "Z" at `p`; returns the end.
[[gnu::always_inline]] inline char* put_after_year(char* p, unsigned month, unsigned day,
                                                   unsigned second_of_day,
                                                   std::uint32_t nanos_field) {
  // A leap second is stored as the second before it plus a whole extra second of nanos.
  const bool leap = nanos_field >= kNanosPerSecond;
  const std::uint32_t nanos = leap ? nanos_field % kNanosPerSecond : nanos_field;
  *p++ = '-';
  p = digits::put_two(p, month);
  *p++ = '-';
  p = digits::put_two(p, day);
  *p++ = 'T';
  const unsigned hour = second_of_day / 3600;
  const unsigned minutes_and_seconds = second_of_day - hour * 3600;
  const unsigned minute = minutes_and_seconds / 60;
  p = digits::put_two(p, hour);
  *p++ = ':';
  p = digits::put_two(p, minute);
  *p++ = ':';
  p = digits::put_two(p, minutes_and_seconds - minute * 60 + (leap ? 1 : 0));
  if (nanos != 0) {
    *p++ = '.';
    if (nanos % 1'000'000 == 0) {
      p = put_fraction(p, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      p = put_fraction(p, nanos / 1'000, 6);
    } else {
      p = put_fraction(p, nanos, 9);
    }
  }
  *p++ = 'Z';
  return p;
}

// Any other instant: before 1970, or a year past 9999, written with its sign.
[[gnu::noinline]] char* put_timestamp_of_any_year(char* p, const Timestamp& timestamp) {
  std::int64_t days = timestamp.seconds / kSecondsPerDay;
  std::int64_t second_of_day = timestamp.seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year >= 0 && date.year <= 9999) {
    const auto year = static_cast<unsigned>(date.year);
    p = digits::put_two(p, year / 100);
    p = digits::put_two(p, year % 100);
  } else {
    *p++ = date.year < 0 ? '-' : '+';
    const std::uint64_t magnitude = date.year < 0 ? 0 - static_cast<std::uint64_t>(date.year)
                                                  : static_cast<std::uint64_t>(date.year);
    p = put_padded(p, magnitude, 4);
  }
  return put_after_year(p, date.month, date.day, static_cast<unsigned>(second_of_day),
                        timestamp.nanos);
}

}  // namespace

char* put_timestamp(char* p, const Timestamp& timestamp) {
  if (timestamp.seconds < 0 || timestamp.seconds >= kFourDigitYearsEnd) {
    return put_timestamp_of_any_year(p, timestamp);
  }
  constexpr auto kDay = static_cast<std::uint64_t>(kSecondsPerDay);
  const auto seconds = static_cast<std::uint64_t>(timestamp.seconds);
  const auto days = static_cast<std::uint32_t>(seconds / kDay);
  const auto second_of_day = static_cast<unsigned>(seconds - days * kDay);
  const CivilDate date = civil_from_days_since_epoch(days);
  const auto year = static_cast<unsigned>(date.year);
  p = digits::put_two(p, year / 100);
  p = digits::put_two(p, year % 100);
  return put_after_year(p, date.month, date.day, second_of_day, timestamp.nanos);
}

void append_timestamp(std::string& out, const Timestamp& timestamp) {
  char text[kMaxTimestampText];
  out.append(text, put_timestamp(text, timestamp));
}

std::string to_string(const Timestamp& timestamp) {
  std::string out;
  append_timestamp(out, timestamp);
  return out;
}

}  // namespace korvel::json
