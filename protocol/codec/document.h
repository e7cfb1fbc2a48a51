#pragma once

// Reading one whole JSON document as a declared value straight from its text: the files the
// desktop application keeps for itself and the release manifests it downloads.

#include <string_view>
#include <vector>

#include "protocol/codec/declare.h"
#include "protocol/codec/read.h"
#include "protocol/codec/text_source.h"
#include "protocol/json/read_error.h"

namespace korvel::codec {

// The error of a document read that failed: the first syntax error where the text stopped
// making sense, else the typed reader's error where reading stopped.
json::ReadError document_error(const TextStream& st, Error typed);

// The types a document may be: one its schema marks `document`, or a list of one.
template <class T>
inline constexpr bool kDocumentType = kReadAsDocument<T>;
template <class T>
inline constexpr bool kDocumentType<std::vector<T>> = kDocumentType<T>;

// The document's root value, then nothing but whitespace. Every error ends with
// " at line L column C". Nesting is allowed 127 levels deep.
template <class T>
json::ReadResult<T> read_json_text_document(std::string_view text) {
  static_assert(kDocumentType<T>,
                "read_json_text_document: mark the type `document` in its schema (as in "
                "`record Name [document]`), so that its reader of the document road is made");
  TextStream st(text);
  if constexpr (kDocumentType<T>) {
    TextValue root(&st);
    const DocumentTextSrc src{&root};
    T out{};
    ReadCtx c;
    if (read(out, src, c) && src.finish() && !st.stopped && st.cur.finish()) return out;
    return document_error(st, c.take_error());
  } else {
    return document_error(st, Error{});
  }
}

}  // namespace korvel::codec
