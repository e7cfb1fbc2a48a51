#include "client/cli/parser.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/cli/errors.h"
#include "client/cli/help.h"
#include "client/cli/named_path_values.h"
#include "core/files/path_text.h"
#include "platform/program_file_name.h"

namespace korvel::cli {
namespace {

using Step = Status<Exit>;

Step ok() {
  return Unit{};
}

Exit usage_error(const ErrorReport& report) {
  return Exit{render_error(report), true, 2};
}

template <class List>
bool contains(const List& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void push_unique(std::vector<std::string>& list, const std::string& item) {
  if (!contains(list, item)) list.push_back(item);
}

std::string program_name(const Command& root, std::span<const std::string> argv) {
  if (argv.empty()) return std::string(root.name);
  std::string name = platform::program_of_file_name(
      files::path_utf8(files::path_of_utf8(argv.front()).filename()));
  return name.empty() ? std::string(root.name) : name;
}

// The complete character that starts at `index`, for naming an unknown short flag.
std::string character_at(std::string_view text, std::size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::string(text.substr(index, std::min(length, text.size() - index)));
}

bool looks_like_flag(std::string_view word) {
  if (word.starts_with("--")) return word.size() > 2;
  return word.size() > 1 && word[0] == '-';
}

// One command level of a command line. Values of options and positionals wait as "pending"
// until the parser moves on to another argument, as the value of an option may follow it as
// the next word.
class LevelParser {
 public:
  LevelParser(const Command& command, std::string bin, std::span<const std::string> words,
              std::size_t& cursor, Matches& matches, const EnvLookup& env)
      : cmd_(command),
        bin_(std::move(bin)),
        words_(words),
        cursor_(cursor),
        m_(matches),
        env_(env) {
    m_.command = &cmd_;
  }

  Step run() {
    const Command* chosen = nullptr;
    while (cursor_ < words_.size()) {
      const std::string& word = words_[cursor_++];
      if (!trailing_) {
        if (state_ == State::Done) {
          if (const Command* sub = cmd_.find_subcommand(word)) {
            if (sub->is_help_command) return help_subcommand();
            chosen = sub;
            break;
          }
        }
        if (state_ == State::Opt && takes_as_amount(word)) {
          pending_->values.push_back(word);
          state_ = State::Done;
          continue;
        }
        if (word == "--") {
          if (!waiting_arg_takes_anything()) {
            trailing_ = true;
            continue;
          }
        } else if (word.starts_with("--")) {
          auto flow = parse_long(word);
          if (!flow) return std::move(flow.error());
          if (*flow == Flow::Next) continue;
        } else if (word.size() > 1 && word[0] == '-') {
          auto flow = parse_short(word);
          if (!flow) return std::move(flow.error());
          if (*flow == Flow::Next) continue;
        }
        // Not an option: the value an option waits for, or a positional.
        if (state_ == State::Opt) {
          pending_->values.push_back(word);
          state_ = State::Done;
          continue;
        }
      }
      if (Step step = positional(word); !step) return step;
    }

    if (chosen != nullptr) {
      auto sub = std::make_unique<Matches>();
      LevelParser level(*chosen, bin_ + " " + std::string(chosen->name), words_, cursor_, *sub,
                        env_);
      if (Step step = level.run(); !step) return step;
      m_.subcommand_name = std::string(chosen->name);
      m_.subcommand = std::move(sub);
    }
    if (Step step = resolve_pending(); !step) return step;
    if (Step step = add_environment(); !step) return step;
    if (Step step = add_defaults(); !step) return step;
    return validate();
  }

 private:
  enum class State { Done, Opt, Pos };
  enum class Flow { Next, AsValue };
  enum class Ident { Short, Long, Index, None };

  struct Pending {
    const Arg* arg;
    Ident ident;
    std::vector<std::string> values;
  };

  // ---- reading words

  // A positional that takes every remaining word also takes words that look like flags.
  bool waiting_arg_takes_anything() const {
    return state_ != State::Done && pending_ && pending_->arg->raw_trailing;
  }

  // A negative amount ("-1d", "-5") after an option of a number or an amount of time is its
  // value, which its rule then refuses in its own words.
  bool takes_as_amount(std::string_view word) const {
    return pending_ && pending_->arg->kind->amount && word.size() > 1 && word[0] == '-' &&
           word[1] >= '0' && word[1] <= '9';
  }

  const Arg* current_positional() const {
    const auto positionals = cmd_.positionals();
    return pos_index_ < positionals.size() ? positionals[pos_index_] : nullptr;
  }

  Result<Flow, Exit> parse_long(const std::string& word) {
    if (waiting_arg_takes_anything()) return Flow::AsValue;
    const std::string_view body = std::string_view(word).substr(2);
    const std::size_t equals = body.find('=');
    const std::string name(body.substr(0, equals));
    std::optional<std::string> attached;
    if (equals != std::string_view::npos) attached = std::string(body.substr(equals + 1));

    const Arg* arg = cmd_.find_long(name);
    if (arg == nullptr) {
      const Arg* waiting = current_positional();
      if (waiting != nullptr && waiting->raw_trailing) return Flow::AsValue;
      (void)resolve_pending();
      return unknown_long(name);
    }
    if (arg->takes_value()) {
      if (attached) {
        if (Step step = react(*arg, ValueSource::CommandLine, {*attached}, Ident::Long); !step) {
          return std::move(step.error());
        }
        state_ = State::Done;
        return Flow::Next;
      }
      if (Step step = resolve_pending(); !step) return std::move(step.error());
      pending_ = Pending{arg, Ident::Long, {}};
      state_ = State::Opt;
      return Flow::Next;
    }
    if (attached) {
      (void)resolve_pending();
      std::vector<std::string> used;
      const auto required = required_ids(cmd_);
      for (const MatchedArg& matched : m_.args) {
        const Arg* known = cmd_.find_arg(matched.id);
        if (matched.source == ValueSource::Default || known == nullptr || known->hidden) continue;
        if (!contains(required, matched.id)) used.emplace_back(matched.id);
      }
      used.emplace_back(arg->id);
      return usage_error(ErrorReport{.message = "unexpected value '" + *attached + "' for '" +
                                                arg_display(*arg) +
                                                "' found; no more were expected",
                                     .usage = smart_usage(cmd_, bin_, required, used)});
    }
    if (Step step = react(*arg, ValueSource::CommandLine, {}, Ident::Long); !step) {
      return std::move(step.error());
    }
    state_ = State::Done;
    return Flow::Next;
  }

  Result<Flow, Exit> parse_short(const std::string& word) {
    if (waiting_arg_takes_anything()) return Flow::AsValue;
    const Arg* waiting = current_positional();
    if (waiting != nullptr && waiting->raw_trailing) {
      for (std::size_t i = 1; i < word.size(); ++i) {
        if (cmd_.find_short(word[i]) == nullptr) return Flow::AsValue;
      }
    }
    for (std::size_t i = 1; i < word.size(); ++i) {
      const Arg* arg = cmd_.find_short(word[i]);
      if (arg == nullptr) {
        (void)resolve_pending();
        const std::string shown = "-" + character_at(word, i);
        ErrorReport report{.message = "unexpected argument '" + shown + "' found",
                           .usage = help_usage(cmd_, bin_)};
        if (!trailing_ && cmd_.has_positionals()) {
          report.tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
        }
        return usage_error(report);
      }
      if (!arg->takes_value()) {
        if (Step step = react(*arg, ValueSource::CommandLine, {}, Ident::Short); !step) {
          return std::move(step.error());
        }
        continue;
      }
      std::string rest = word.substr(i + 1);
      if (rest.empty()) {
        if (Step step = resolve_pending(); !step) return std::move(step.error());
        pending_ = Pending{arg, Ident::Short, {}};
        state_ = State::Opt;
        return Flow::Next;
      }
      if (rest.front() == '=') rest.erase(0, 1);
      if (Step step = react(*arg, ValueSource::CommandLine, {rest}, Ident::Short); !step) {
        return std::move(step.error());
      }
      state_ = State::Done;
      return Flow::Next;
    }
    state_ = State::Done;
    return Flow::Next;
  }

  Step positional(const std::string& word) {
    const Arg* arg = current_positional();
    if (arg == nullptr) {
      (void)resolve_pending();
      return unexpected_word(word);
    }
    if (arg->after_separator && !trailing_) {
      (void)resolve_pending();
      return unexpected_word(word);
    }
    if (pending_ && pending_->arg != arg) {
      if (Step step = resolve_pending(); !step) return step;
    }
    if (arg->raw_trailing) trailing_ = true;
    if (!pending_) pending_ = Pending{arg, Ident::Index, {}};
    pending_->values.push_back(word);
    if (arg->multiple || arg->raw_trailing) {
      state_ = State::Pos;
    } else {
      ++pos_index_;
      state_ = State::Done;
    }
    return ok();
  }

  Step help_subcommand() {
    const Command* level = &cmd_;
    std::string bin = bin_;
    while (cursor_ < words_.size()) {
      const std::string& word = words_[cursor_++];
      const Command* sub = level->find_subcommand(word);
      if (sub == nullptr) {
        return usage_error(ErrorReport{.message = "unrecognized subcommand '" + word + "'",
                                       .usage = help_usage(*level, bin)});
      }
      level = sub;
      bin += " " + std::string(sub->name);
    }
    return Exit{render_help(*level, bin, true, env_), false, 0};
  }

  // ---- storing values

  Step resolve_pending() {
    if (!pending_) return ok();
    Pending pending = std::move(*pending_);
    pending_.reset();
    return react(*pending.arg, ValueSource::CommandLine, std::move(pending.values), pending.ident);
  }

  Step react(const Arg& arg, ValueSource source, std::vector<std::string> raw, Ident ident) {
    if (Step step = resolve_pending(); !step) return step;
    if (source == ValueSource::CommandLine && arg.takes_value() && raw.empty() &&
        arg.min_values > 0) {
      return invalid_value(arg, "");
    }
    switch (arg.action) {
      case ArgAction::Help:
        return Exit{render_help(cmd_, bin_, ident != Ident::Short, env_), false, 0};
      case ArgAction::Version:
        return Exit{render_version(cmd_), false, 0};
      case ArgAction::SetTrue:
        if (raw.empty()) raw.push_back("true");
        [[fallthrough]];
      case ArgAction::Set:
        if (m_.find(arg.id) != nullptr) {
          return usage_error(ErrorReport{
              .message = "the argument '" + arg_display(arg) + "' cannot be used multiple times",
              .usage = help_usage(cmd_, bin_)});
        }
        m_.args.push_back(MatchedArg{arg.id, source, {}, {}});
        break;
      case ArgAction::Append:
        if (m_.find(arg.id) == nullptr) m_.args.push_back(MatchedArg{arg.id, source, {}, {}});
        break;
    }
    MatchedArg& matched = *m_.find(arg.id);
    for (const std::string& text : raw) {
      std::vector<std::string> parts;
      if (arg.delimiter != 0) {
        std::size_t start = 0;
        while (true) {
          const std::size_t end = text.find(arg.delimiter, start);
          parts.push_back(text.substr(start, end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      } else {
        parts.push_back(text);
      }
      for (std::string& part : parts) {
        auto value = arg.kind->parse(part);
        if (!value) return value_error(arg, part, value.error());
        matched.values.push_back(std::move(*value));
        matched.raw.push_back(std::move(part));
      }
    }
    return ok();
  }

  Step add_environment() {
    for (const Arg& arg : cmd_.args) {
      if (arg.env.empty() || m_.find(arg.id) != nullptr) continue;
      std::optional<std::string> value = env_(std::string(arg.env));
      if (!value) continue;
      if (Step step = react(arg, ValueSource::Environment, {std::move(*value)}, Ident::None);
          !step) {
        return step;
      }
    }
    return ok();
  }

  Step add_defaults() {
    for (const Arg& arg : cmd_.args) {
      if (arg.defaults.empty() || m_.find(arg.id) != nullptr) continue;
      std::vector<std::string> defaults(arg.defaults.begin(), arg.defaults.end());
      if (Step step = react(arg, ValueSource::Default, std::move(defaults), Ident::None); !step) {
        return step;
      }
    }
    return ok();
  }

  // ---- checks after every word is read

  bool is_explicit(std::string_view id) const {
    const MatchedArg* matched = m_.find(id);
    return matched != nullptr && matched->source != ValueSource::Default;
  }

  std::vector<std::string> explicit_ids(bool visible_only) const {
    std::vector<std::string> out;
    for (const MatchedArg& matched : m_.args) {
      if (matched.source == ValueSource::Default) continue;
      const Arg* arg = cmd_.find_arg(matched.id);
      if (arg == nullptr || (visible_only && arg->hidden)) continue;
      out.emplace_back(matched.id);
    }
    return out;
  }

  // Present arguments that `id` cannot be given with, in either direction of the declaration.
  std::vector<std::string> conflicts_of(const std::string& id) const {
    std::vector<std::string> out;
    const Arg* arg = cmd_.find_arg(id);
    for (const std::string& other : explicit_ids(false)) {
      if (other == id) continue;
      const Arg* other_arg = cmd_.find_arg(other);
      if (arg != nullptr && contains(arg->conflicts_with, other)) out.push_back(other);
      if (other_arg != nullptr && contains(other_arg->conflicts_with, id)) out.push_back(other);
    }
    return out;
  }

  Step validate() {
    const bool has_subcommand = m_.subcommand != nullptr;
    // "Typed alone" means nothing on the command line; values from the environment do not count.
    const bool typed_alone = std::none_of(
        m_.args.begin(), m_.args.end(),
        [](const MatchedArg& matched) { return matched.source == ValueSource::CommandLine; });
    if (!has_subcommand && cmd_.arg_required_else_help && typed_alone) {
      return Exit{render_help(cmd_, bin_, false, env_), true, 2};
    }
    if (!has_subcommand && cmd_.subcommand_required) {
      // Hidden commands and aliases are accepted but never listed.
      std::vector<std::string> names;
      for (const Command* sub : cmd_.subcommands) {
        if (!sub->hidden) names.emplace_back(sub->name);
      }
      return usage_error(ErrorReport{.message = "'" + bin_ +
                                                "' requires a subcommand but one was not provided" +
                                                value_list("subcommands", names),
                                     .usage = help_usage(cmd_, bin_)});
    }
    if (Step step = validate_conflicts(); !step) return step;
    return validate_required();
  }

  Step validate_conflicts() {
    for (const std::string& id : explicit_ids(false)) {
      std::vector<std::string> conflicts;
      for (const std::string& other : conflicts_of(id)) push_unique(conflicts, other);
      if (conflicts.empty()) continue;

      std::vector<std::string> kept;
      for (const std::string& used : explicit_ids(true)) {
        if (!contains(conflicts, used)) kept.push_back(used);
      }
      std::vector<std::string> shown_usage;
      for (const std::string& used : kept) {
        for (std::string_view required : cmd_.find_arg(used)->requires_ids) {
          if (!contains(kept, required) && !contains(conflicts, required)) {
            shown_usage.emplace_back(required);
          }
        }
      }
      shown_usage.insert(shown_usage.end(), kept.begin(), kept.end());

      std::string message =
          "the argument '" + arg_display(*cmd_.find_arg(id)) + "' cannot be used with";
      if (conflicts.size() == 1) {
        message += " '" + arg_display(*cmd_.find_arg(conflicts.front())) + "'";
      } else {
        message += ":";
        for (const std::string& other : conflicts) {
          message += "\n  " + arg_display(*cmd_.find_arg(other));
        }
      }
      return usage_error(ErrorReport{
          .message = message, .usage = smart_usage(cmd_, bin_, required_ids(cmd_), shown_usage)});
    }
    return ok();
  }

  Step validate_required() {
    std::vector<std::string> required = required_ids(cmd_);
    for (const std::string& id : explicit_ids(false)) {
      for (const std::string& also : unroll_requires(cmd_, id)) push_unique(required, also);
    }

    std::vector<std::string> missing;
    std::size_t highest_position = 0;
    for (const std::string& id : required) {
      if (is_explicit(id) || !conflicts_of(id).empty()) continue;
      missing.push_back(id);
      highest_position = std::max(highest_position, cmd_.find_arg(id)->position);
    }
    for (const Arg& arg : cmd_.args) {
      if (arg.required_unless_ids.empty() || is_explicit(arg.id)) continue;
      const bool excused =
          std::any_of(arg.required_unless_ids.begin(), arg.required_unless_ids.end(),
                      [this](std::string_view other) { return is_explicit(std::string(other)); });
      if (excused || !conflicts_of(std::string(arg.id)).empty()) continue;
      push_unique(missing, std::string(arg.id));
      highest_position = std::max(highest_position, arg.position);
    }
    for (const Arg& arg : cmd_.args) {
      if (is_explicit(arg.id) || arg.required_if_id.empty()) continue;
      const MatchedArg* other = m_.find(arg.required_if_id);
      const bool required_here = other != nullptr && other->source != ValueSource::Default &&
                                 contains(other->raw, arg.required_if_value);
      if (!required_here) continue;
      missing.emplace_back(arg.id);
      highest_position = std::max(highest_position, arg.position);
    }
    for (const Arg* arg : cmd_.positionals()) {
      if (!is_explicit(arg->id) && arg->position < highest_position) missing.emplace_back(arg->id);
    }
    if (missing.empty()) return ok();

    std::vector<std::string> listed_ids = required;
    for (const std::string& id : missing) push_unique(listed_ids, id);
    std::vector<std::string> options;
    std::vector<const Arg*> positionals;
    for (const std::string& id : listed_ids) {
      const Arg* arg = cmd_.find_arg(id);
      if (arg == nullptr || is_explicit(id)) continue;
      if (arg->positional) {
        if (std::find(positionals.begin(), positionals.end(), arg) == positionals.end()) {
          positionals.push_back(arg);
        }
      } else {
        push_unique(options, arg_display_as(*arg, true));
      }
    }
    std::stable_sort(positionals.begin(), positionals.end(),
                     [](const Arg* a, const Arg* b) { return a->position < b->position; });
    std::string message = "the following required arguments were not provided:";
    for (const std::string& shown : options) message += "\n  " + shown;
    for (const Arg* arg : positionals) message += "\n  " + arg_display_as(*arg, true);

    std::vector<std::string> used = explicit_ids(true);
    used.insert(used.end(), missing.begin(), missing.end());
    return usage_error(
        ErrorReport{.message = message, .usage = smart_usage(cmd_, bin_, required, used)});
  }

  // ---- errors

  Exit invalid_value(const Arg& arg, const std::string& text) {
    std::vector<std::string> names;
    for (const PossibleValue& value : arg.kind->possible) names.emplace_back(value.name);
    ErrorReport report;
    report.message =
        text.empty() ? "a value is required for '" + arg_display(arg) + "' but none was supplied"
                     : "invalid value '" + text + "' for '" + arg_display(arg) + "'";
    report.message += value_list("possible values", names);
    const auto similar = similar_names(text, names);
    if (!similar.empty()) report.similar = similar_text("value", {similar.back()});
    return usage_error(report);
  }

  Exit value_error(const Arg& arg, const std::string& text, const ValueError& error) {
    switch (error.kind) {
      case ValueError::Kind::NotPossible:
        return invalid_value(arg, text);
      case ValueError::Kind::NotUtf8:
        return usage_error(
            ErrorReport{.message = "invalid UTF-8 was detected in one or more arguments",
                        .usage = help_usage(cmd_, bin_)});
      case ValueError::Kind::Invalid:
        break;
    }
    return usage_error(ErrorReport{.message = "invalid value '" + error.shown_value.value_or(text) +
                                              "' for '" + arg_display(arg) + "': " + error.reason});
  }

  Exit unknown_long(const std::string& name) {
    std::vector<std::string> longs;
    for (const Arg& arg : cmd_.args) {
      if (!arg.positional && !arg.long_name.empty()) longs.emplace_back(arg.long_name);
    }
    // The usage line is the command's own: one built from the words read so far would show the
    // suggested option as if it had been typed ("korvel --version <COMMAND>").
    ErrorReport report{.message = "unexpected argument '--" + name + "' found",
                       .usage = help_usage(cmd_, bin_)};

    const auto candidates = similar_names(name, longs);
    std::optional<std::string> in_subcommand;
    if (!candidates.empty()) {
      report.similar = similar_text("argument", {"--" + candidates.back()});
    } else {
      std::optional<std::size_t> best;
      for (const Command* sub : cmd_.subcommands) {
        std::vector<std::string> sub_longs;
        for (const Arg& arg : sub->args) {
          if (!arg.positional && !arg.long_name.empty()) sub_longs.emplace_back(arg.long_name);
        }
        const auto sub_candidates = similar_names(name, sub_longs);
        if (sub_candidates.empty()) continue;
        const auto rest = words_.subspan(cursor_);
        const auto at = std::find(rest.begin(), rest.end(), sub->name);
        if (at == rest.end()) continue;
        const auto score = static_cast<std::size_t>(at - rest.begin());
        if (!best || score < *best) {
          best = score;
          in_subcommand = "'" + std::string(sub->name) + " --" + sub_candidates.back() + "' exists";
        }
      }
    }

    const bool takes_anything = std::any_of(cmd_.args.begin(), cmd_.args.end(),
                                            [](const Arg& arg) { return arg.raw_trailing; });
    if ((candidates.empty() || takes_anything) && !trailing_ && cmd_.has_positionals()) {
      report.tips.push_back("to pass '--" + name + "' as a value, use '-- --" + name + "'");
    }
    if (in_subcommand) report.tips.push_back(*in_subcommand);
    return usage_error(report);
  }

  Exit unexpected_word(const std::string& word) {
    const std::string usage = help_usage(cmd_, bin_);
    if (trailing_ && cmd_.find_subcommand(word) != nullptr) {
      return usage_error(ErrorReport{
          .message = "unexpected argument '--' found",
          .tips = {"subcommand '" + word + "' exists; to use it, remove the '--' before it"},
          .usage = usage});
    }
    const bool value_tip = !trailing_ && cmd_.has_positionals() && looks_like_flag(word);
    ErrorReport unknown{.message = "unexpected argument '" + word + "' found", .usage = usage};
    if (value_tip)
      unknown.tips.push_back("to pass '" + word + "' as a value, use '-- " + word + "'");

    if (!cmd_.subcommands.empty()) {
      if (trailing_) return usage_error(unknown);
      std::vector<std::string> names;
      for (const Command* sub : cmd_.subcommands) {
        names.emplace_back(sub->name);
        names.insert(names.end(), sub->aliases.begin(), sub->aliases.end());
      }
      const auto candidates = similar_names(word, names);
      if (!candidates.empty()) {
        ErrorReport report{.message = "unrecognized subcommand '" + word + "'",
                           .similar = similar_text("subcommand", candidates),
                           .usage = usage};
        if (value_tip) {
          report.tips.push_back("to pass '" + word + "' as a value, use '" + bin_ + " -- " + word +
                                "'");
        }
        return usage_error(report);
      }
      if (!cmd_.has_positionals()) {
        return usage_error(
            ErrorReport{.message = "unrecognized subcommand '" + word + "'", .usage = usage});
      }
    }
    return usage_error(unknown);
  }

  const Command& cmd_;
  std::string bin_;
  std::span<const std::string> words_;
  std::size_t& cursor_;
  Matches& m_;
  const EnvLookup& env_;

  State state_ = State::Done;
  bool trailing_ = false;
  std::size_t pos_index_ = 0;
  std::optional<Pending> pending_;
};

}  // namespace

Result<Matches, Exit> parse_command_line(const Command& root, std::span<const std::string> argv,
                                         const EnvLookup& env) {
  const std::span<const std::string> words = argv.empty() ? argv : argv.subspan(1);
  std::size_t cursor = 0;
  Matches matches;
  LevelParser level(root, program_name(root, argv), words, cursor, matches, env);
  if (Step step = level.run(); !step) return std::move(step.error());
  if (auto refused = refused_path_value(matches)) return std::move(*refused);
  return matches;
}

Exit read_error_exit(const Command& root, const ReadError& error) {
  if (error.kind == ReadError::Kind::Mismatch) return Exit{error.message + "\n", true, 101};
  return usage_error(ErrorReport{.message = error.message, .usage = help_usage(root, root.name)});
}

}  // namespace korvel::cli
