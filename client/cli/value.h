#pragma once

// Typed values of command-line arguments and the kinds that turn typed text into them. A kind is
// constant data (a rule and its parameters) so declarations stay tables compiled into the
// program; the parser calls `parse` for every text an argument receives, whether typed, taken
// from the environment or a default.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result/result.h"
#include "protocol/json/uuid.h"

namespace korvel::cli {

// A lifetime in seconds; none means it never ends.
struct Expiry {
  std::optional<std::uint64_t> seconds{};

  bool operator==(const Expiry&) const = default;
};

// A member of a named value set, by its position in the set. `set` identifies the set, so a
// reader can tell one set's members from another's.
struct Choice {
  const void* set = nullptr;
  std::size_t index = 0;

  bool operator==(const Choice&) const = default;
};

// One parsed value. The alternatives line up with ValueType.
using Value = std::variant<std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t,
                           json::Uuid, std::filesystem::path, Expiry, Choice>;

enum class ValueType { Text, Bool, U16, U32, U64, Uuid, Path, Expiry, Choice };

// A name a value may take, with the text that help shows beside it.
struct PossibleValue {
  std::string_view name{};
  std::string_view help{};
};

// Why a text was refused. `shown_value` replaces the typed text in the message where the rule
// reports the value it read (a number out of range is shown as read, without its "+").
struct ValueError {
  enum class Kind { NotPossible, Invalid, NotUtf8 };
  Kind kind = Kind::Invalid;
  std::string reason{};
  std::optional<std::string> shown_value{};
};

// A rule of the program's own: the value, or the reason the text is refused.
using OwnRule = Result<Value, std::string> (*)(std::string_view text);

struct ValueKind {
  enum class Rule { Text, Path, Bool, SignedRange, Unsigned64, Count, Uuid, Choice, TextList, Own };

  Rule rule = Rule::Text;
  ValueType type = ValueType::Text;
  std::uint64_t upper = 0;                    // SignedRange: inclusive upper bound (lower is 0)
  std::span<const PossibleValue> possible{};  // Choice and TextList, in listing order
  const void* set = nullptr;                  // Choice: identity of the named set
  OwnRule own = nullptr;
  // A number or an amount of time (a lifetime, an expiry, a duration): a word after its option
  // that begins with "-" and a digit is its value, for the rule to judge, and not an option.
  bool amount = false;

  Result<Value, ValueError> parse(std::string_view raw) const;
};

namespace kinds {
inline constexpr PossibleValue kBooleanNames[] = {{"true", ""}, {"false", ""}};

inline constexpr ValueKind kText{};
inline constexpr ValueKind kPath{.rule = ValueKind::Rule::Path, .type = ValueType::Path};
inline constexpr ValueKind kBoolean{
    .rule = ValueKind::Rule::Bool, .type = ValueType::Bool, .possible = kBooleanNames};
// Unsigned 16-bit, 0 to 65535.
inline constexpr ValueKind kPort{
    .rule = ValueKind::Rule::SignedRange, .type = ValueType::U16, .upper = 65535, .amount = true};
inline constexpr ValueKind kU32{.rule = ValueKind::Rule::SignedRange,
                                .type = ValueType::U32,
                                .upper = 4294967295u,
                                .amount = true};
inline constexpr ValueKind kU64{
    .rule = ValueKind::Rule::Unsigned64, .type = ValueType::U64, .amount = true};
// "+"? digits, unsigned machine word.
inline constexpr ValueKind kCount{
    .rule = ValueKind::Rule::Count, .type = ValueType::U64, .amount = true};
inline constexpr ValueKind kUuid{.rule = ValueKind::Rule::Uuid, .type = ValueType::Uuid};

// Any of the names, kept as text.
constexpr ValueKind text_list(std::span<const PossibleValue> names) {
  return ValueKind{.rule = ValueKind::Rule::TextList, .type = ValueType::Text, .possible = names};
}
constexpr ValueKind own(OwnRule rule, ValueType type) {
  return ValueKind{.rule = ValueKind::Rule::Own, .type = type, .own = rule};
}
// A rule of the program's own for a number or an amount of time.
constexpr ValueKind own_amount(OwnRule rule, ValueType type) {
  return ValueKind{.rule = ValueKind::Rule::Own, .type = type, .own = rule, .amount = true};
}
}  // namespace kinds

}  // namespace korvel::cli
