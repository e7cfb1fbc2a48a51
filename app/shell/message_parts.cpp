/*
 * Joins the parts of a long message, one message at a time, in an assembly that the caller keeps
 * between calls. Parts must come in order from index 0, and a refusal empties the assembly, so the
 * later parts of a message given up are refused too until a new index 0 arrives.
 */
#include "app/shell/message_parts.h"

#include <utility>

namespace korvel::app {

namespace {

std::optional<std::uint64_t> whole_number(const json::Object& fields, std::string_view key) {
  const json::Value* value = fields.find(key);
  if (!value || value->kind() != json::Kind::U64) return std::nullopt;
  return value->as_u64();
}

TakenPart refuse(std::optional<std::uint64_t> id, MessageAssembly& assembly, std::string why) {
  assembly = MessageAssembly{};
  return TakenPart{id, std::move(why), std::nullopt};
}

}  // namespace

std::optional<TakenPart> take_message_part(const json::Object& fields, MessageAssembly& assembly) {
  if (!fields.find("part_of")) return std::nullopt;
  const std::optional<std::uint64_t> id = whole_number(fields, "id");
  const std::optional<std::uint64_t> of = whole_number(fields, "part_of");
  const std::optional<std::uint64_t> index = whole_number(fields, "index");
  const std::optional<std::uint64_t> count = whole_number(fields, "count");
  const json::Value* text = fields.find("text");
  // A part_of of 0 is refused because 0 in the assembly means that none is under way.
  if (!id || !of || *of == 0 || !index || !count || *index >= *count || !text ||
      text->kind() != json::Kind::String) {
    return refuse(id, assembly,
                  "a message's part is not one: it needs a whole-number id, "
                  "part_of, index below count, and a text");
  }
  if (*index == 0) {
    // Index 0 of the message already under way starts it afresh; only another message's is
    // refused, and then both are given up.
    if (assembly.of != 0 && assembly.of != *of) {
      return refuse(id, assembly, "a message's parts came while another's were under way");
    }
    assembly = MessageAssembly{*of, *count, 0, {}};
  } else if (assembly.of != *of || assembly.count != *count || assembly.next != *index) {
    return refuse(id, assembly, "a message's parts came out of order");
  }
  const std::string& slice = text->as_string();
  // Written as a subtraction so that no sum can overflow; the text held never exceeds the limit,
  // so the difference cannot wrap.
  if (slice.size() > kMaxPageMessage - assembly.text.size()) {
    return refuse(id, assembly,
                  "a message's parts are larger than " + std::to_string(kMaxPageMessage >> 20) +
                      " MiB together, so the message was not read");
  }
  assembly.text += slice;
  // With a count of 3, indexes 0 and 1 leave next at 1 and 2 and only acknowledge; index 2 makes
  // it 3 and hands over the whole text.
  if (++assembly.next < assembly.count) return TakenPart{id, std::nullopt, std::nullopt};
  std::string whole = std::move(assembly.text);
  assembly = MessageAssembly{};
  return TakenPart{id, std::nullopt, std::move(whole)};
}

}  // namespace korvel::app
