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
struct TextSrc;
class DebugWriter;
}  // namespace korvel::codec
