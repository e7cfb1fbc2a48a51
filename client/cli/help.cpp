#include "client/cli/help.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace korvel::cli {
namespace {

constexpr std::string_view kTab = "  ";
constexpr std::size_t kTabWidth = 2;
constexpr std::string_view kNextLineIndent = "        ";
// Help is laid out for this width; help texts are never cut, the width only decides whether a
// section prints each help text on the line below its argument.
constexpr std::size_t kTermWidth = 100;

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string spaces(std::size_t count) {
  return std::string(count, ' ');
}

bool has_whitespace(std::string_view text) {
  return text.find_first_of(" \t\n\r") != std::string_view::npos;
}

std::string quoted_if_spaced(std::string_view text) {
  if (!has_whitespace(text)) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

void trim_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
    text.pop_back();
  }
}

void append_indented(std::string& out, std::string_view text, std::size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out += spaces(indent);
  }
}

std::string render_value_names(const Arg& arg, bool required) {
  const bool optional_name = arg.positional && (arg.min_values == 0 || !required);
  const std::string name(arg.value_name);
  std::string out = optional_name ? "[" + name + "]" : "<" + name + ">";
  if (arg.positional && (arg.multiple || arg.action == ArgAction::Append)) out += "...";
  return out;
}

// The part of an argument after its name: " <PORT>" for an option, "<SESSION>" for a positional.
std::string arg_suffix(const Arg& arg, bool required) {
  std::string out;
  if (arg.takes_value() && !arg.positional) out += " ";
  if (arg.takes_value() || arg.positional) out += render_value_names(arg, required);
  return out;
}

bool shows_value_help(const Arg& arg) {
  return std::any_of(arg.kind->possible.begin(), arg.kind->possible.end(),
                     [](const PossibleValue& value) { return !value.help.empty(); });
}

std::vector<std::string> usage_args(const Command& command,
                                    const std::vector<std::string>& required,
                                    const std::vector<std::string>& included) {
  std::vector<std::string> ordered;
  for (const std::string& id : required) {
    for (std::string& also : unroll_requires(command, id)) ordered.push_back(std::move(also));
    ordered.push_back(id);
  }
  ordered.insert(ordered.end(), included.begin(), included.end());

  std::vector<std::string> options;
  std::map<std::size_t, std::string> positionals;
  for (const std::string& id : ordered) {
    const Arg* arg = command.find_arg(id);
    if (arg == nullptr) continue;
    if (arg->positional) {
      positionals[arg->position] = arg_display_as(*arg, true);
    } else {
      std::string shown = arg_display(*arg);
      if (std::find(options.begin(), options.end(), shown) == options.end()) {
        options.push_back(std::move(shown));
      }
    }
  }
  for (const Arg* arg : command.positionals()) {
    if (arg->hidden || positionals.count(arg->position) != 0) continue;
    positionals[arg->position] = arg_display_as(*arg, false);
  }

  std::vector<std::string> out = std::move(options);
  for (auto& [position, shown] : positionals) out.push_back(std::move(shown));
  return out;
}

bool needs_options_tag(const Command& command) {
  return std::any_of(command.args.begin(), command.args.end(), [](const Arg& arg) {
    return !arg.positional && arg.action != ArgAction::Help && arg.action != ArgAction::Version &&
           !arg.hidden && !arg.required;
  });
}

class HelpWriter {
 public:
  HelpWriter(const Command& command, bool use_long, const EnvLookup& env)
      : command_(command), use_long_(use_long), env_(env) {}

  std::string render(std::string_view bin) {
    const std::string long_about = use_long_ ? command_.long_about() : std::string();
    const std::string about = long_about.empty() ? command_.about_text() : long_about;
    if (!about.empty()) out_ += about + "\n";
    out_ += "\nUsage: " + help_usage(command_, bin) + "\n\n";
    write_all_args();
    if (!command_.after_help.empty()) out_ += "\n\n" + join(command_.after_help);

    // A page without a description starts with the usage, not with an empty line.
    const std::size_t first_end = out_.find('\n');
    if (first_end != std::string::npos &&
        out_.substr(0, first_end).find_first_not_of(" \t") == std::string::npos) {
      out_.erase(0, first_end + 1);
    }
    trim_end(out_);
    out_ += "\n";
    return std::move(out_);
  }

 private:
  void write_all_args() {
    std::vector<const Arg*> positionals;
    std::vector<const Arg*> options;
    for (const Arg& arg : command_.args) {
      if (arg.hidden) continue;
      (arg.positional ? positionals : options).push_back(&arg);
    }
    bool first = true;
    if (command_.has_visible_subcommands()) {
      first = false;
      out_ += "Commands:\n";
      write_subcommands();
    }
    if (!positionals.empty()) {
      if (!first) out_ += "\n\n";
      first = false;
      out_ += "Arguments:\n";
      write_args(positionals);
    }
    if (!options.empty()) {
      if (!first) out_ += "\n\n";
      out_ += "Options:\n";
      write_args(options);
    }
  }

  std::string value_notes(const Arg& arg) const {
    std::vector<std::string> parts;
    if (!arg.env.empty()) {
      std::string part = "[env: " + std::string(arg.env);
      if (!arg.hide_env_value) part += "=" + env_(std::string(arg.env)).value_or("");
      parts.push_back(part + "]");
    }
    if (arg.takes_value() && !arg.defaults.empty()) {
      std::string joined;
      for (std::string_view value : arg.defaults) {
        if (!joined.empty()) joined += " ";
        joined += quoted_if_spaced(value);
      }
      parts.push_back("[default: " + joined + "]");
    }
    if (arg.takes_value() && !arg.kind->possible.empty() && !uses_long_value_list(arg)) {
      std::string joined;
      for (const PossibleValue& value : arg.kind->possible) {
        if (!joined.empty()) joined += ", ";
        joined += quoted_if_spaced(value.name);
      }
      parts.push_back("[possible values: " + joined + "]");
    }
    std::string out;
    for (const std::string& part : parts) {
      if (!out.empty()) out += use_long_ ? "\n" : " ";
      out += part;
    }
    return out;
  }

  bool uses_long_value_list(const Arg& arg) const {
    return use_long_ && arg.takes_value() && shows_value_help(arg);
  }

  static std::string about_of(const Arg& arg, bool use_long) {
    const std::string help = join(arg.help);
    if (use_long) return arg.long_help.empty() ? help : std::string(arg.long_help);
    return help.empty() ? std::string(arg.long_help) : help;
  }

  bool arg_next_line(const Arg& arg, std::size_t longest) const {
    if (use_long_) return true;
    const std::size_t help_width = display_width(join(arg.help)) + display_width(value_notes(arg));
    const std::size_t taken =
        arg.positional ? longest + kTabWidth * 2 : longest + kTabWidth * 2 + 4;
    return kTermWidth >= taken &&
           static_cast<float>(taken) / static_cast<float>(kTermWidth) > 0.40f &&
           help_width > kTermWidth - taken;
  }

  void write_args(const std::vector<const Arg*>& args) {
    std::size_t longest = 2;
    for (const Arg* arg : args) {
      if (arg->takes_value() || !arg->long_name.empty() || arg->short_name == 0) {
        longest = std::max(longest, display_width(arg_display(*arg)));
      }
    }
    bool next_line = false;
    for (const Arg* arg : args) next_line = next_line || arg_next_line(*arg, longest);

    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i != 0) {
        out_ += "\n";
        if (next_line && use_long_) out_ += "\n";
      }
      write_arg(*args[i], next_line, longest);
    }
  }

  void write_arg(const Arg& arg, bool next_line, std::size_t longest) {
    out_ += kTab;
    if (arg.short_name != 0) {
      out_ += '-';
      out_ += arg.short_name;
    } else if (!arg.long_name.empty()) {
      out_ += "    ";
    }
    if (!arg.long_name.empty()) {
      if (arg.short_name != 0) out_ += ", ";
      out_ += "--";
      out_ += arg.long_name;
    }
    out_ += arg_suffix(arg, arg.required);

    if (!use_long_ && !next_line) {
      const std::size_t own = display_width(arg_display(arg));
      std::size_t padding = longest + kTabWidth - own;
      if (!arg.positional && arg.long_name.empty()) padding += 4;
      out_ += spaces(padding);
    }
    write_help_text(&arg, about_of(arg, use_long_), value_notes(arg), next_line, longest);
  }

  void write_help_text(const Arg* arg, std::string_view about, const std::string& notes,
                       bool next_line, std::size_t longest) {
    if (next_line) {
      out_ += "\n";
      out_ += kTab;
      out_ += kNextLineIndent;
    }
    const bool aligned_like_positional = arg == nullptr || arg->positional;
    const std::size_t indent = next_line                 ? kTab.size() + kNextLineIndent.size()
                               : aligned_like_positional ? longest + kTabWidth * 2
                                                         : longest + kTabWidth * 2 + 4;
    std::string text(about);
    if (!notes.empty()) {
      if (!text.empty()) text += use_long_ && arg != nullptr ? "\n\n" : " ";
      text += notes;
    }
    append_indented(out_, text, indent);

    if (arg == nullptr || !uses_long_value_list(*arg)) return;
    std::size_t longest_name = 0;
    for (const PossibleValue& value : arg->kind->possible) {
      longest_name = std::max(longest_name, display_width(value.name));
    }
    if (!text.empty()) out_ += "\n\n" + spaces(indent);
    out_ += "Possible values:";
    for (const PossibleValue& value : arg->kind->possible) {
      std::string entry(value.name);
      if (!value.help.empty()) {
        entry += ": " + spaces(longest_name - display_width(value.name));
        entry += value.help;
      }
      out_ += "\n" + spaces(indent) + "- ";
      append_indented(out_, entry, indent + 2);
    }
  }

  bool subcommand_next_line(const Command& sub, std::size_t longest) const {
    const std::size_t help_width = display_width(sub.about_text());
    const std::size_t taken = longest + kTabWidth * 2;
    return kTermWidth >= taken &&
           static_cast<float>(taken) / static_cast<float>(kTermWidth) > 0.40f &&
           help_width > kTermWidth - taken;
  }

  void write_subcommands() {
    std::vector<const Command*> shown;
    std::size_t longest = 2;
    for (const Command* sub : command_.subcommands) {
      if (sub->hidden) continue;
      shown.push_back(sub);
      longest = std::max(longest, display_width(sub->name));
    }
    bool next_line = false;
    for (const Command* sub : shown) next_line = next_line || subcommand_next_line(*sub, longest);

    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i != 0) out_ += "\n";
      const Command& sub = *shown[i];
      out_ += kTab;
      out_ += sub.name;
      if (!next_line) out_ += spaces(longest + kTabWidth - display_width(sub.name));
      std::string about = sub.about.empty() ? sub.long_about() : sub.about_text();
      if (!sub.visible_aliases.empty()) {
        about += about.empty() ? "[aliases: " : " [aliases: ";
        for (std::size_t a = 0; a < sub.visible_aliases.size(); ++a) {
          about += a == 0 ? "" : ", ";
          about += sub.visible_aliases[a];
        }
        about += "]";
      }
      write_help_text(nullptr, about, "", next_line, longest);
    }
  }

  const Command& command_;
  bool use_long_;
  const EnvLookup& env_;
  std::string out_;
};

}  // namespace

std::string arg_display_as(const Arg& arg, bool required) {
  std::string out;
  if (!arg.positional) {
    if (!arg.long_name.empty()) {
      out = "--" + std::string(arg.long_name);
    } else if (arg.short_name != 0) {
      out = std::string("-") + arg.short_name;
    }
  }
  return out + arg_suffix(arg, required);
}

std::string arg_display(const Arg& arg) {
  return arg_display_as(arg, arg.required);
}

std::vector<std::string> unroll_requires(const Command& command, const std::string& id) {
  std::vector<std::string> processed;
  std::vector<std::string> pending{id};
  std::vector<std::string> out;
  while (!pending.empty()) {
    std::string current = pending.back();
    pending.pop_back();
    if (std::find(processed.begin(), processed.end(), current) != processed.end()) continue;
    processed.push_back(current);
    const Arg* arg = command.find_arg(current);
    if (arg == nullptr) continue;
    for (std::string_view required : arg->requires_ids) {
      const Arg* target = command.find_arg(required);
      if (target != nullptr && !target->requires_ids.empty()) pending.emplace_back(required);
      out.emplace_back(required);
    }
  }
  return out;
}

std::vector<std::string> required_ids(const Command& command) {
  std::vector<std::string> out;
  for (const Arg& arg : command.args) {
    if (arg.required) out.emplace_back(arg.id);
  }
  return out;
}

std::string help_usage(const Command& command, std::string_view bin) {
  std::string out(bin);
  if (needs_options_tag(command)) out += " [OPTIONS]";
  for (const std::string& part : usage_args(command, required_ids(command), {})) out += " " + part;
  if (command.has_visible_subcommands()) {
    out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  trim_end(out);
  return out;
}

std::string smart_usage(const Command& command, std::string_view bin,
                        const std::vector<std::string>& required,
                        const std::vector<std::string>& used) {
  std::string out(bin);
  for (const std::string& part : usage_args(command, required, used)) out += " " + part;
  if (command.subcommand_required) out += " <COMMAND>";
  return out;
}

std::string render_help(const Command& command, std::string_view bin, bool use_long,
                        const EnvLookup& env) {
  return HelpWriter(command, use_long && command.long_help_exists, env).render(bin);
}

std::string render_version(const Command& command) {
  std::string out(command.name);
  out += " ";
  out += command.version;
  out += "\n";
  return out;
}

}  // namespace korvel::cli
