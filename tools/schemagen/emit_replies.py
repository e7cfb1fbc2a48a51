"""Writes replies.h: for every request that declares its answer, `ReplyOf<Request>` names the
node message that answers it, the others that may, those that refuse it, those that may come
before it, how a waiter finds them (by the reply's tag, or by the id field both carry) and
whether an answer is about the request's subject."""

from cpp_names import cpp_string, member_name
from replies import answer_steps, answering_messages, leaf_type, request_steps

BANNER = "// Generated from the protocol schema. Do not edit."


def payload(direction, variant):
    return f"{direction}_message::{variant.cpp_name}"


class RepliesEmitter:
    def __init__(self, schema, types, header_dir="protocol"):
        self.s = schema
        self.header_dir = header_dir
        self.ns = types.namespace
        self.answering = answering_messages(schema)

    def folds(self):
        """True when some request compares a subject in any letter case."""
        return any(subject.folded for r in self.requests() for subject in r.reply.subjects or [])

    def requests(self):
        return [v for v in self.s.messages.get("client", []) if v.reply is not None]

    def replies_h(self):
        servers = {v.tag: v for v in self.s.messages.get("server", [])}
        out = [BANNER, "#pragma once", "",
               "// Which node message answers which request: the request's declaration in the",
               "// schema. A payload is only named here; a file that reads one includes its "
               "family's header.", "",
               "#include <algorithm>", "#include <optional>", "#include <string_view>",
               "#include <type_traits>", "",
               *(['#include "core/text_case.h"'] if self.folds() else []),
               '#include "protocol/json/uuid.h"',
               f'#include "{self.header_dir}/messages.h"', "",
               f"namespace {self.ns} {{", "",
               "// How the waiter of a reply is found: by the reply's tag (one waiter at a time),",
               "// or by the id the request and its reply both carry.",
               "enum class ReplyMatch { by_tag, by_id };", "",
               "// A list of node messages.", "template <class... Messages>",
               "struct MessageList {};", "",
               "// True when a field of an answer names the request's own subject: the same value,",
               "// a uuid and its text alike.",
               "template <class Theirs, class Ours>",
               "bool same_subject(const Theirs& theirs, const Ours& ours) {",
               "  if constexpr (std::is_same_v<Theirs, json::Uuid> &&",
               "                !std::is_same_v<Ours, json::Uuid>) {",
               "    auto read = json::parse_uuid(ours);",
               "    return read && *read == theirs;",
               "  } else if constexpr (std::is_same_v<Ours, json::Uuid> &&",
               "                       !std::is_same_v<Theirs, json::Uuid>) {",
               "    auto read = json::parse_uuid(theirs);",
               "    return read && *read == ours;",
               "  } else {",
               "    return theirs == ours;",
               "  }",
               "}", "",
               "// A subject the request may name by a uuid or by a name the node resolves:",
               "// compared only where it is a uuid.",
               "template <class Theirs>",
               "bool same_subject_where_uuid(const Theirs& theirs, std::string_view ours) {",
               "  auto id = json::parse_uuid(ours);",
               "  return !id || same_subject(theirs, *id);",
               "}", "",
               *(["// Two texts that name one subject in any letter case.",
                  "inline bool same_text_in_any_case(std::string_view theirs,",
                  "                                  std::string_view ours) {",
                  "  return unicode_lower(theirs) == unicode_lower(ours);",
                  "}", ""] if self.folds() else []),
               "// An optional field of the request and of the answer: both left out, or the same.",
               "template <class Theirs, class Ours>",
               "bool same_optional_subject(const std::optional<Theirs>& theirs,",
               "                           const std::optional<Ours>& ours) {",
               "  return theirs.has_value() == ours.has_value() &&",
               "         (!ours || same_subject(*theirs, *ours));",
               "}", "",
               "// The answer a request declares: `type` its reply, `replies` every message that",
               "// answers it (`type` first), `refusals` those that refuse it (each with its",
               "// \"message\"), `match` how they find its waiter, and for a match by id the",
               "// field's name and `id(message)`, which reads it in the request and in each of",
               "// them; `progress` the messages that may come before the answer, and",
               "// `ends` those that end the stream its reply opens, and",
               "// `names_subject(request, answer)`, false for an answer (or a message of its",
               "// stream) that names another subject than the request, as its declaration says:",
               "// a fixed word in a field (the action an acknowledgement names) is that word, an",
               "// optional field of the answer left out names none, an optional field of the",
               "// request is compared present with present and absent with absent unless it is",
               "// compared only where set, and a list names the request's subject when one of",
               "// its elements does (an empty one names none). Where a list names it,",
               "// `element(request, answer)` is that element (null when none is). No definition",
               "// for a request that declares no answer.",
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
                    "  using ends = MessageList<"
                    + ", ".join(payload("server", servers[t]) for t in decl.ends) + ">;",
                    f"  static constexpr std::string_view tag = {cpp_string(decl.tags[0])};"]
            if decl.by is None:
                out.append("  static constexpr ReplyMatch match = ReplyMatch::by_tag;")
            else:
                out += ["  static constexpr ReplyMatch match = ReplyMatch::by_id;",
                        f"  static constexpr std::string_view id_field = {cpp_string(decl.by)};",
                        "  template <class Message>",
                        "  static constexpr auto& id(Message& message) {",
                        f"    return message.{decl.by};", "  }"]
            named = [servers[t] for t in decl.tags + decl.refused + decl.progress + decl.ends]
            out += self.names_subject(request, decl, named)
            out += ["};", ""]
        out += [f"}}  // namespace {self.ns}", ""]
        return "\n".join(out)

    def names_subject(self, request, decl, messages):
        """`names_subject(request, answer)`: for each message that carries a subject, each
        subject it carries names the request's; `element()` where the subject is an element of a
        list."""
        where = f"{decl.file}:{decl.line}"
        tests = []
        for message in messages:
            checks = []
            for subject in decl.subjects or []:
                steps = answer_steps(self.s, message, subject, where)
                if steps is None:
                    continue
                checks.append(self.subject_test(request, subject, steps, where))
            if checks:
                tests.append((message, checks))
        if not tests:
            return ["  template <class Request, class Message>",
                    "  static constexpr bool names_subject(const Request&, const Message&) {",
                    "    return true;", "  }"]
        out = ["  template <class Request, class Message>",
               "  static bool names_subject([[maybe_unused]] const Request& request,",
               "                            [[maybe_unused]] const Message& message) {"]
        for message, checks in tests:
            out += [f"    if constexpr (std::is_same_v<Message, {payload('server', message)}>) {{",
                    "      return " + "\n             && ".join(checks) + ";", "    }"]
        out += ["    return true;", "  }"]
        return out + self.element(request, decl, messages, where)

    def subject_test(self, request, subject, steps, where):
        if subject.absent:
            return "!message." + ".".join(member_name(f) for f, _ in steps)
        if subject.value is not None:
            at = "message." + ".".join(member_name(f) for f, _ in steps)
            leaf = leaf_type(self.s, steps[-1][0].type)
            if leaf == "bool":
                return at if subject.value == "true" else f"!{at}"
            if leaf in self.s.unit_enums:
                return f"wire_name({at}) == std::string_view({cpp_string(subject.value)})"
            return f"{at} == std::string_view({cpp_string(subject.value)})"
        mine_steps = request_steps(self.s, request, subject, where)
        mine = mine_steps[-1]
        ours = "request." + ".".join(member_name(f) for f in mine_steps)
        if subject.by_uuid:
            return self.where_uuid(steps, mine, ours)
        return self.walk("message", steps, 0, mine, ours, subject.where_set, subject.folded)

    def walk(self, value, steps, depth, mine, ours, where_set, folded=False):
        """The test of one subject at `value`, down the answer's `steps`; a folded one is
        compared in any letter case, and an answer without it is not the request's."""
        (f, listed), rest = steps[0], steps[1:]
        at = f"{value}.{member_name(f)}"
        if folded:
            if rest:
                inner = self.walk(f"(*{at})" if f.optional else at, rest, depth, mine, ours,
                                  where_set, folded)
            else:
                inner = f"same_text_in_any_case({'*' if f.optional else ''}{at}, {ours})"
            return f"({at} && {inner})" if f.optional else inner
        if listed:
            e = f"e{depth}"
            inner = self.walk(e, rest, depth + 1, mine, ours, where_set) if rest else \
                self.leaf(e, False, mine, ours, where_set)
            body = f"[&](const auto& {e}) {{ return {inner}; }}"
            # An empty list names nobody: it is the node's "none such".
            if f.optional:
                return f"(!{at} || {at}->empty() || std::ranges::any_of(*{at}, {body}))"
            return f"({at}.empty() || std::ranges::any_of({at}, {body}))"
        if rest:
            inner = self.walk(f"(*{at})" if f.optional else at, rest, depth, mine, ours, where_set)
            return f"(!{at} || {inner})" if f.optional else inner
        return self.leaf(at, f.optional, mine, ours, where_set)

    @staticmethod
    def where_uuid(steps, mine, ours):
        """`FIELD@`: the answer's text compared with the request's where that is a uuid."""
        at = "message"
        guards = []
        for f, _ in steps:
            at = f"{at}.{member_name(f)}"
            if f.optional:
                guards.append(f"!{at}")
                at = f"(*{at})"
        value = f"*{ours}" if mine.optional else ours
        test = f"same_subject_where_uuid({at}, {value})"
        if guards:
            test = f"({' || '.join(guards)} || {test})"
        return f"(!{ours} || {test})" if mine.optional else test

    @staticmethod
    def leaf(at, optional, mine, ours, where_set):
        """The test of the answer's value `at` against the request's `ours`."""
        if mine.optional and not where_set:
            if optional:
                return f"same_optional_subject({at}, {ours})"
            return f"({ours} && same_subject({at}, *{ours}))"
        value = f"*{ours}" if mine.optional else ours
        theirs = f"(!{at} || same_subject(*{at}, {value}))" if optional else \
            f"same_subject({at}, {value})"
        return f"(!{ours} || {theirs})" if mine.optional else theirs

    def element(self, request, decl, messages, where):
        """`element(request, answer)` of a reply whose subject is an element of its list: the
        first element that names the request's subject."""
        out = []
        for message in messages[:len(decl.tags)]:
            for subject in decl.subjects or []:
                steps = answer_steps(self.s, message, subject, where)
                if steps is None or subject.absent or subject.value is not None or \
                        not steps[0][1] or steps[0][0].optional:
                    continue
                mine_steps = request_steps(self.s, request, subject, where)
                ours = "request." + ".".join(member_name(f) for f in mine_steps)
                test = self.walk("e0", steps[1:], 1, mine_steps[-1], ours, subject.where_set) \
                    if steps[1:] else self.leaf("e0", False, mine_steps[-1], ours,
                                                subject.where_set)
                field = member_name(steps[0][0])
                # A template of the answer too: its family's type is complete only where a
                # caller reads it, not in every file that includes this header.
                out += ["  template <class Request, class Message>",
                        f"    requires std::is_same_v<Message, {payload('server', message)}>",
                        "  static auto element(const Request& request, const Message& message)",
                        f"      -> decltype(&message.{field}.front()) {{",
                        f"    for (const auto& e0 : message.{field}) {{",
                        f"      if ({test}) return &e0;", "    }",
                        "    return nullptr;", "  }"]
                return out
        return out
