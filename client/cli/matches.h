#pragma once

// What a parse found, and the typed reading of it. Readers take values out by argument
// identifier and type; asking for an identifier the command does not declare, or for another
// type than it declares, is a defect of the program and is reported as such.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "client/cli/value.h"
#include "client/cli/value_set.h"
#include "util/result.h"

namespace korvel::cli {

enum class ValueSource { CommandLine, Environment, Default };

struct MatchedArg {
  std::string id{};
  ValueSource source = ValueSource::CommandLine;
  std::vector<Value> values{};
  std::vector<std::string> raw{};  // the texts the values were read from, after splitting
};

// The type an argument declares, so a reader's request can be checked against it.
struct DeclaredArg {
  std::string id{};
  ValueType type = ValueType::Text;
  const void* set = nullptr;
  std::string type_name{};
};

struct ReadError {
  enum class Kind { MissingSubcommand, MissingRequiredArgument, InvalidSubcommand, Mismatch };
  Kind kind = Kind::MissingRequiredArgument;
  std::string message{};
};

template <class T>
using ReadResult = Result<T, ReadError>;

ReadError missing_subcommand_error();
ReadError missing_argument_error(std::string_view id);
ReadError unknown_subcommand_error(std::string_view name);

// How a value of type T sits in a Value.
template <class T>
struct ValueAccess;

template <>
struct ValueAccess<std::string> {
  static std::optional<std::string> get(const Value& v) {
    if (auto* p = std::get_if<std::string>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::Text; }
  static std::string name() { return "text"; }
};

template <>
struct ValueAccess<bool> {
  static std::optional<bool> get(const Value& v) {
    if (auto* p = std::get_if<bool>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::Bool; }
  static std::string name() { return "bool"; }
};

template <>
struct ValueAccess<std::uint16_t> {
  static std::optional<std::uint16_t> get(const Value& v) {
    if (auto* p = std::get_if<std::uint16_t>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::U16; }
  static std::string name() { return "u16"; }
};

template <>
struct ValueAccess<std::uint32_t> {
  static std::optional<std::uint32_t> get(const Value& v) {
    if (auto* p = std::get_if<std::uint32_t>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::U32; }
  static std::string name() { return "u32"; }
};

template <>
struct ValueAccess<std::uint64_t> {
  static std::optional<std::uint64_t> get(const Value& v) {
    if (auto* p = std::get_if<std::uint64_t>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::U64; }
  static std::string name() { return "u64"; }
};

template <>
struct ValueAccess<json::Uuid> {
  static std::optional<json::Uuid> get(const Value& v) {
    if (auto* p = std::get_if<json::Uuid>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::Uuid; }
  static std::string name() { return "UUID"; }
};

template <>
struct ValueAccess<std::filesystem::path> {
  static std::optional<std::filesystem::path> get(const Value& v) {
    if (auto* p = std::get_if<std::filesystem::path>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::Path; }
  static std::string name() { return "path"; }
};

template <>
struct ValueAccess<Expiry> {
  static std::optional<Expiry> get(const Value& v) {
    if (auto* p = std::get_if<Expiry>(&v)) return *p;
    return std::nullopt;
  }
  static bool accepts(const DeclaredArg& d) { return d.type == ValueType::Expiry; }
  static std::string name() { return "expiry"; }
};

template <NamedValueSet E>
struct ValueAccess<E> {
  static std::optional<E> get(const Value& v) {
    auto* choice = std::get_if<Choice>(&v);
    if (choice == nullptr || choice->set != value_set_identity<E>()) return std::nullopt;
    return static_cast<E>(choice->index);
  }
  static bool accepts(const DeclaredArg& d) {
    return d.type == ValueType::Choice && d.set == value_set_identity<E>();
  }
  static std::string name() { return std::string(ValueSet<E>::name); }
};

class Matches {
 public:
  Matches() = default;
  Matches(Matches&&) = default;
  Matches& operator=(Matches&&) = default;

  std::vector<DeclaredArg> declared{};
  std::vector<MatchedArg> args{};  // in the order each argument first received a value
  std::string subcommand_name{};
  std::unique_ptr<Matches> subcommand{};

  const MatchedArg* find(std::string_view id) const;
  MatchedArg* find(std::string_view id);
  // Where the argument's value came from; none when it has none.
  std::optional<ValueSource> value_source(std::string_view id) const;
  // The names of the chosen subcommands, outermost first.
  std::vector<std::string> subcommand_path() const;

  // Takes the chosen subcommand out: its name and its own result.
  std::optional<std::pair<std::string, Matches>> take_subcommand();

  // Takes every value of an argument out, checked against its declared type.
  template <class T>
  ReadResult<std::optional<std::vector<T>>> take_values(std::string_view id) {
    const DeclaredArg* decl = declaration(id);
    if (decl == nullptr) return unknown_id(id);
    if (!ValueAccess<T>::accepts(*decl)) return wrong_type(*decl, ValueAccess<T>::name());
    auto it = position(id);
    if (it == args.end()) return std::optional<std::vector<T>>{};
    std::vector<T> out;
    for (const Value& value : it->values) {
      auto typed = ValueAccess<T>::get(value);
      if (!typed) return wrong_type(*decl, ValueAccess<T>::name());
      out.push_back(std::move(*typed));
    }
    args.erase(it);
    return std::optional<std::vector<T>>(std::move(out));
  }

 private:
  const DeclaredArg* declaration(std::string_view id) const;
  std::vector<MatchedArg>::iterator position(std::string_view id);
  static ReadError unknown_id(std::string_view id);
  static ReadError wrong_type(const DeclaredArg& declared, std::string_view asked);
};

// Reads the fields of one value in order. The first failure is kept and every later read is
// skipped, so a reader can build its value in one braced list and check once at the end.
class FieldReader {
 public:
  explicit FieldReader(Matches& matches) : matches_(matches) {}

  template <class T>
  std::optional<T> optional(std::string_view id) {
    auto values = read<T>(id);
    if (!values || values->empty()) return std::nullopt;
    return std::move(values->front());
  }

  // Required arguments, arguments with a default and flags: a value must be there.
  template <class T>
  T required(std::string_view id) {
    auto values = read<T>(id);
    if (values && !values->empty()) return std::move(values->front());
    if (values) error_ = missing_argument_error(id);
    return T{};
  }

  bool flag(std::string_view id) { return required<bool>(id); }

  // Every value in order; empty when none was given.
  template <class T>
  std::vector<T> list(std::string_view id) {
    auto values = read<T>(id);
    if (!values) return {};
    return std::move(*values);
  }

  // Every value in order; none when the argument was not given at all.
  template <class T>
  std::optional<std::vector<T>> optional_list(std::string_view id) {
    auto values = read<T>(id);
    if (!values || values->empty()) return std::nullopt;
    return std::move(*values);
  }

  template <class V>
  ReadResult<V> finish(V value) {
    if (error_) return std::move(*error_);
    return value;
  }

 private:
  // The values, none when the argument has none; also none after any failure.
  template <class T>
  std::optional<std::vector<T>> read(std::string_view id) {
    if (error_) return std::nullopt;
    auto taken = matches_.take_values<T>(id);
    if (!taken) {
      error_ = std::move(taken.error());
      return std::nullopt;
    }
    if (!*taken) return std::vector<T>{};
    return std::move(**taken);
  }

  Matches& matches_;
  std::optional<ReadError> error_;
};

// Reads a group's chosen subcommand with the reader its name maps to.
template <class V>
struct SubcommandReader {
  std::string_view name;
  ReadResult<V> (*read)(Matches&);
};

template <class V>
ReadResult<V> read_subcommand(Matches& matches, std::span<const SubcommandReader<V>> readers) {
  auto chosen = matches.take_subcommand();
  if (!chosen) return missing_subcommand_error();
  for (const auto& reader : readers) {
    if (reader.name == chosen->first) return reader.read(chosen->second);
  }
  return unknown_subcommand_error(chosen->first);
}

// The message that stops the program when definition and reader disagree.
std::string mismatch_message(std::string_view id, std::string_view detail);

}  // namespace korvel::cli
