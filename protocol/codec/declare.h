#pragma once

// What a family's types header names in the declarations of its readers, writers and printers,
// without the engine behind them.

namespace korvel::json {
class TextWriter;
class Object;
class Value;
}  // namespace korvel::json

namespace korvel::codec {
struct ReadCtx;
struct RecordSlice;
struct BufSrc;
struct ValSrc;
struct MessageTextSrc;
struct DocumentTextSrc;
class DebugWriter;

// Whether a declared type is read as a whole document: its schema marks it `document`, and its
// reader of the document road (and those of the types it holds) exist for such types alone.
template <class T>
inline constexpr bool kReadAsDocument = false;
}  // namespace korvel::codec
