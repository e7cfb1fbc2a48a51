"""Writes replies.h: for every request that declares its answer, `ReplyOf<Request>` names the
node message that answers it, the others that may, those that refuse it, those that may come
before it, how a waiter finds them (by the reply's tag, or by the id field both carry) and
whether an answer is about the request's subject."""

from cpp_names import cpp_string
from replies import answering_messages

BANNER = "// Generated from the protocol schema. Do not edit."


def payload(direction, variant):
    return f"{direction}_message::{variant.cpp_name}"


class RepliesEmitter:
    def __init__(self, schema, types, header_dir="protocol"):
        self.s = schema
        self.header_dir = header_dir
        self.ns = types.namespace
        self.answering = answering_messages(schema)

    def requests(self):
        return [v for v in self.s.messages.get("client", []) if v.reply is not None]

    def replies_h(self):
        servers = {v.tag: v for v in self.s.messages.get("server", [])}
        out = [BANNER, "#pragma once", "",
               "// Which node message answers which request: the request's declaration in the",
               "// schema. A payload is only named here; a file that reads one includes its "
               "family's header.", "",
               "#include <optional>", "#include <string_view>", "",
               f'#include "{self.header_dir}/messages.h"', "",
               f"namespace {self.ns} {{", "",
               "// How the waiter of a reply is found: by the reply's tag (one waiter at a time),",
               "// or by the id the request and its reply both carry.",
               "enum class ReplyMatch { by_tag, by_id };", "",
               "// A list of node messages.", "template <class... Messages>",
               "struct MessageList {};", "",
               "// True when a field of an answer names the request's own subject; an optional",
               "// field left out names none.",
               "template <class Theirs, class Ours>",
               "bool same_subject(const std::optional<Theirs>& theirs, const Ours& ours) {",
               "  return !theirs || *theirs == ours;", "}", "",
               "template <class Theirs, class Ours>",
               "bool same_subject(const Theirs& theirs, const Ours& ours) {",
               "  return theirs == ours;", "}", "",
               "// The answer a request declares: `type` its reply, `replies` every message that",
               "// answers it (`type` first), `refusals` those that refuse it (each with its",
               "// \"message\"), `match` how they find its waiter, and for a match by id the",
               "// field's name and `id(message)`, which reads it in the request and in each of",
               "// them; `progress` the messages that may come before the answer, and",
               "// `about(request, answer)`, false for an answer that names another subject than",
               "// the request (an optional field left out names none). No definition for a",
               "// request that declares none.",
               "template <class Request>", "struct ReplyOf;", "",
               "// A request that declares its answer.", "template <class Request>",
               "concept DeclaresReply = requires { typename ReplyOf<Request>::type; };", ""]
        for request in self.requests():
            decl = request.reply
            replies = [servers[t] for t in decl.tags]
            refusals = [servers[t] for t in decl.refused]
            out += [f"template <>", f"struct ReplyOf<{payload('client', request)}> {{",
                    f"  using type = {payload('server', replies[0])};",
                    "  using replies = MessageList<"
                    + ", ".join(payload("server", r) for r in replies) + ">;",
                    "  using refusals = MessageList<"
                    + ", ".join(payload("server", r) for r in refusals) + ">;",
                    "  using progress = MessageList<"
                    + ", ".join(payload("server", servers[t]) for t in decl.progress) + ">;",
                    f"  static constexpr std::string_view tag = {cpp_string(decl.tags[0])};"]
            if decl.by is None:
                out.append("  static constexpr ReplyMatch match = ReplyMatch::by_tag;")
            else:
                out += ["  static constexpr ReplyMatch match = ReplyMatch::by_id;",
                        f"  static constexpr std::string_view id_field = {cpp_string(decl.by)};",
                        "  template <class Message>",
                        "  static constexpr auto& id(Message& message) {",
                        f"    return message.{decl.by};", "  }"]
            out += self.about(decl.about or [])
            out += ["};", ""]
        out += [f"}}  // namespace {self.ns}", ""]
        return "\n".join(out)

    def about(self, keys):
        """`about(request, answer)`: each subject field the answer carries names the request's."""
        if not keys:
            return ["  template <class Request, class Message>",
                    "  static constexpr bool about(const Request&, const Message&) {",
                    "    return true;", "  }"]
        out = ["  template <class Request, class Message>",
               "  static bool about(const Request& request, const Message& message) {"]
        for key in keys:
            out += [f"    if constexpr (requires {{ message.{key}; }}) {{",
                    f"      if (!same_subject(message.{key}, request.{key})) return false;",
                    "    }"]
        return out + ["    return true;", "  }"]
