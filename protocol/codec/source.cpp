/*
 * Builds a JSON value tree from a buffered value by recursion, one call for each nested value, so
 * stack use grows with the nesting depth.
 */
#include "protocol/codec/source.h"

namespace korvel::codec {
namespace {

json::Value convert(json::BufferedRef r) {
  switch (r.kind()) {
    case json::Kind::Null:
      return json::Value();
    case json::Kind::Bool:
      return json::Value(r.scalar().boolean);
    case json::Kind::U64:
      return json::Value(r.scalar().u64);
    case json::Kind::I64:
      return json::Value(r.scalar().i64);
    case json::Kind::F64:
      return json::Value(r.scalar().f64);
    case json::Kind::String:
      return json::Value(r.str());
    case json::Kind::Array: {
      json::Array a;
      a.reserve(r.size());
      for (json::BufferedRef e : r.children()) a.push_back(convert(e));
      return json::Value(std::move(a));
    }
    case json::Kind::Object: {
      json::Object o;
      auto range = r.children();
      // An object's children alternate key and value, so each pass steps twice: {"a":1,"b":2} has
      // four children and takes two passes.
      for (auto it = range.begin(); it != range.end();) {
        std::string key((*it).str());
        ++it;
        o.insert(std::move(key), convert(*it));
        ++it;
      }
      return json::Value(std::move(o));
    }
  }
  // Reached only by a kind outside the cases above, which gives the same value as Null.
  return json::Value();
}

}  // namespace

json::Value BufSrc::to_value() const {
  return convert(ref);
}

}  // namespace korvel::codec
