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
#include "core/result/result.h"

namespace korvel::cli {

enum class ValueSource { CommandLine, Environment, Default };

struct MatchedArg {
  std::string_view id{};  // as the constant tree declares it
  ValueSource source = ValueSource::CommandLine;
  std::vector<Value> values{};
  std::vector<std::string> raw{};  // the texts the values were read from, after splitting
};

struct Command;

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

// How a value of type T sits in a Value. The command compiler writes every reader from the same
// declaration as the argument, so the type asked for is the type the argument holds.
template <class T>
struct ValueAccess {
  static T take(Value& v) { return std::get<T>(std::move(v)); }
};

template <NamedValueSet E>
struct ValueAccess<E> {
  static E take(const Value& v) { return static_cast<E>(std::get<Choice>(v).index); }
};

class Matches {
 public:
  Matches() = default;
  Matches(Matches&&) = default;
  Matches& operator=(Matches&&) = default;

  const Command* command = nullptr;  // the level of the tree these matches are of
  std::vector<MatchedArg> args{};    // in the order each argument first received a value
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

  // Takes every value of an argument out; an identifier the command does not declare is a
  // defect.
  template <class T>
  ReadResult<std::optional<std::vector<T>>> take_values(std::string_view id) {
    if (!declares(id)) return unknown_id(id);
    auto it = position(id);
    if (it == args.end()) return std::optional<std::vector<T>>{};
    std::vector<T> out;
    out.reserve(it->values.size());
    for (Value& value : it->values) out.push_back(ValueAccess<T>::take(value));
    args.erase(it);
    return std::optional<std::vector<T>>(std::move(out));
  }

 private:
  bool declares(std::string_view id) const;
  std::vector<MatchedArg>::iterator position(std::string_view id);
  static ReadError unknown_id(std::string_view id);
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
