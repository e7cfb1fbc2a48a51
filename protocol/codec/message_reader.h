#pragma once

// Reading a whole message text: the tag, then the variant's fields.
//
// Messages are first read straight from the text, which is fast for the shape nodes send (the
// tag first). Anything else, errors included, is read again on the buffered road: the message
// split into its tag and buffered entries, the variant read from those. That road alone decides
// error texts and positions.

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/result/result_try.h"
#include "protocol/codec/read.h"
#include "protocol/codec/text_source.h"
#include "protocol/json/buffered.h"
#include "protocol/json/read_error.h"

namespace korvel::codec {

// What reading a message straight from its text came to: the message, or nothing because the
// text is left to the buffered road (any error included, which that road words).
enum class StreamedRead : std::uint8_t { Read, LeftToBufferedRoad };

// Each reader below takes the matcher of the message's tags (`kVariantOf`, the variant a tag
// names) as a constant, so that its call is a direct one.
template <class Msg, json::TagMatcher kVariantOf>
StreamedRead read_message_streaming(Msg& out, std::string_view text) {
  using T = TaggedTraits<Msg>;
  TextStream st(text);
  TextValue root(&st);
  const MessageTextSrc src{&root};
  ReadCtx c;
  int index = -1;
  static constexpr KeyPattern kTag = key_pattern(T::kTagKey);
  const bool read =
      src.take_leading_entry(T::kTagKey, kTag, [&](MessageTextSrc tag) KORVEL_INLINE_LAMBDA {
        std::string_view name;
        if (!tag.take_plain_string(name)) [[unlikely]] {
          if (tag.kind() != Kind::String) return st.stop();
          name = tag.str();
        }
        index = static_cast<int>(kVariantOf(name));
        return true;
      });
  const bool whole = read && T::read_variant(out, index, src, c, {}) && src.finish() &&
                     !st.stopped && st.cur.finish();
  return whole ? StreamedRead::Read : StreamedRead::LeftToBufferedRoad;
}

template <class Msg, json::TagMatcher kVariantOf>
json::ReadResult<Msg> read_message_buffered(std::string_view text, json::BufferedDoc& doc) {
  using T = TaggedTraits<Msg>;
  KORVEL_ASSIGN_OR_RETURN(
      auto split, json::split_tagged_message(text, T::kTagKey, kVariantOf, T::kExpecting, doc));
  Msg out;
  ReadCtx c;
  if (!T::read_variant(out, static_cast<int>(split.tag), BufSrc{split.rest}, c, {})) {
    return json::read_error(c.take_error());
  }
  return out;
}

// The second road for a text the first left to it, read into `out` (on an error, nothing).
// Out of line: the first road is all that most messages take.
template <class Msg, json::TagMatcher kVariantOf>
[[gnu::cold, gnu::noinline]] json::ReadResult<Unit> read_message_left(Msg& out,
                                                                      std::string_view text,
                                                                      json::BufferedDoc& doc) {
  // What the first road left half-read goes before the second road builds its own.
  out = Msg{};
  KORVEL_ASSIGN_OR_RETURN(auto read, read_message_buffered<Msg, kVariantOf>(text, doc));
  out = std::move(read);
  return Unit{};
}

// Reads into `out`, which holds the message read (on an error, nothing). The payload of the
// message it held before keeps its storage when the new one has the same type.
template <class Msg, json::TagMatcher kVariantOf>
json::ReadResult<Unit> read_message_into(Msg& out, std::string_view text, json::BufferedDoc& doc) {
  if (read_message_streaming<Msg, kVariantOf>(out, text) == StreamedRead::Read) [[likely]] {
    return Unit{};
  }
  return read_message_left<Msg, kVariantOf>(out, text, doc);
}

template <class Msg, json::TagMatcher kVariantOf>
json::ReadResult<Msg> read_message(std::string_view text, json::BufferedDoc& doc) {
  // Read straight into the result, which is returned without moving the message: every path
  // returns this one object. It starts as the fallback for unknown tags, which holds nothing
  // and so costs nothing to make or replace.
  json::ReadResult<Msg> result{Msg{}};
  if (read_message_streaming<Msg, kVariantOf>(*result, text) == StreamedRead::Read) [[likely]] {
    return result;
  }
  auto read = read_message_left<Msg, kVariantOf>(*result, text, doc);
  if (!read) result = std::move(read).error();
  return result;
}

}  // namespace korvel::codec
