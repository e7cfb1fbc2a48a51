#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/read_error.h"
#include "protocol/json/value_kind.h"

namespace korvel::json {

class BufferedDoc;

// A JSON value held before the type that reads it is known: a view of one node of a
// BufferedDoc. Objects keep their entries in text order with duplicates; strings without
// escapes view the original text.
class BufferedRef {
 public:
  BufferedRef() = default;
  BufferedRef(const BufferedDoc* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  inline Kind kind() const;
  inline ScalarView scalar() const;
  inline std::string_view str() const;
  // Whether the string had escapes (and so is owned by the document, not the text).
  inline bool owned_string() const;
  // Elements of an array, entries of an object.
  inline std::uint32_t size() const;

  class Iterator {
   public:
    Iterator(const BufferedDoc* doc, std::uint32_t index) : doc_(doc), index_(index) {}
    BufferedRef operator*() const { return {doc_, index_}; }
    inline Iterator& operator++();
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const BufferedDoc* doc_;
    std::uint32_t index_;
  };
  struct Range {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  // The children in order; for an object they alternate key, value.
  inline Range children() const;

  const BufferedDoc* doc() const { return doc_; }
  std::uint32_t index() const { return index_; }

 private:
  const BufferedDoc* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

// The storage behind buffered values: a flat tape of nodes in document order, each container
// recording where its subtree ends, plus the unescaped strings. Reusable: parsing clears it but
// keeps its capacity.
class BufferedDoc {
 public:
  // The most nodes one text may take: a tape of at most 128 MiB. Past it the text is refused,
  // so that a text of tiny values costs no more than a few times its size.
  static constexpr std::size_t kMaxNodes = (std::size_t{128} << 20) / 16;

  struct Node {
    Kind kind;
    bool owned;           // string: unescaped copy in `owned_`; float: a whole number beyond u64
    std::uint32_t count;  // string: length; container: number of elements or entries
    std::uint64_t data;   // number bits; string: offset; container: index past its subtree
  };

  void clear();
  BufferedRef root() const { return {this, 0}; }
  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  std::size_t node_count() const { return nodes_.size(); }
  std::string_view string_at(const Node& n) const {
    const char* base = n.owned ? owned_.data() : text_.data();
    return {base + n.data, n.count};
  }

  // Used by the text reader.
  std::vector<Node>& nodes() { return nodes_; }
  std::string& owned() { return owned_; }
  std::string& scratch() { return scratch_; }
  void set_text(std::string_view text) { text_ = text; }

 private:
  std::vector<Node> nodes_;
  std::string owned_;
  std::string scratch_;
  std::string_view text_;
};

inline Kind BufferedRef::kind() const {
  return doc_->node(index_).kind;
}
inline std::string_view BufferedRef::str() const {
  return doc_->string_at(doc_->node(index_));
}
inline bool BufferedRef::owned_string() const {
  return doc_->node(index_).owned;
}
inline std::uint32_t BufferedRef::size() const {
  return doc_->node(index_).count;
}

inline ScalarView BufferedRef::scalar() const {
  const BufferedDoc::Node& n = doc_->node(index_);
  ScalarView v;
  v.kind = n.kind;
  switch (n.kind) {
    case Kind::Bool:
      v.boolean = n.data != 0;
      break;
    case Kind::U64:
      v.u64 = n.data;
      break;
    case Kind::I64:
      v.i64 = static_cast<std::int64_t>(n.data);
      break;
    case Kind::F64:
      v.f64 = std::bit_cast<double>(n.data);
      v.whole_beyond_u64 = n.owned;
      break;
    case Kind::String:
      v.str = doc_->string_at(n);
      break;
    default:
      break;
  }
  return v;
}

inline BufferedRef::Iterator& BufferedRef::Iterator::operator++() {
  const BufferedDoc::Node& n = doc_->node(index_);
  index_ = (n.kind == Kind::Array || n.kind == Kind::Object) ? static_cast<std::uint32_t>(n.data)
                                                             : index_ + 1;
  return *this;
}

inline BufferedRef::Range BufferedRef::children() const {
  const BufferedDoc::Node& n = doc_->node(index_);
  if (n.kind != Kind::Array && n.kind != Kind::Object) return {{doc_, index_}, {doc_, index_}};
  return {{doc_, index_ + 1}, {doc_, static_cast<std::uint32_t>(n.data)}};
}

// Parses one JSON text (nothing but whitespace after it) into `doc`; the text must outlive
// every value viewed from it.
ReadResult<BufferedRef> buffer_json_text(std::string_view text, BufferedDoc& doc);

// A message split into its tag and the buffered rest.
struct TaggedSplit {
  std::uint32_t tag = 0;
  bool array_form = false;
  BufferedRef rest;  // object form: the other entries in order; array form: the elements
};

using TagMatcher = std::uint32_t (*)(std::string_view tag);

// Reads a whole message text: an object holding `tag_key` anywhere among its entries, or an
// array whose first element is the tag. `expecting` names the enum in type errors
// ("internally tagged enum ServerMessage").
ReadResult<TaggedSplit> split_tagged_message(std::string_view text, std::string_view tag_key,
                                             TagMatcher match_tag, std::string_view expecting,
                                             BufferedDoc& doc);

}  // namespace korvel::json
