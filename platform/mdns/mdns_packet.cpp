/*
 * Turns questions into the bytes of a DNS query, a responder's packet into records, and names and
 * addresses into text. parse_mdns_response walks the packet with one Reader, which holds the place
 * reached, and read_data takes the data of each record whose type is known. Parsing is all or
 * nothing: one malformed record refuses the whole packet, while a record of another type or class
 * is stepped over. Numbers of two or four bytes are big-endian on the wire.
 */
#include "platform/mdns/mdns_packet.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace korvel::platform {

namespace {

constexpr std::size_t kHeaderSize = 12;
// A label's length has six bits; the two bits above them mark a compression pointer.
constexpr std::size_t kLabelLimit = 63;
// A name's encoded length, its dots and lengths counted, at most as DNS allows.
constexpr std::size_t kNameLimit = 255;
// The shortest label takes two bytes, so 127 of them and the closing zero make 255.
constexpr std::size_t kLabelsLimit = 127;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kResponseFlag = 0x8000;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kRcodeMask = 0x000f;

// Folds ASCII letters only, whatever the locale, so the bytes of UTF-8 characters are compared
// exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A reader of the packet's bytes that never reads past its end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet) {}
  std::size_t at() const { return at_; }
  std::size_t size() const { return packet_.size(); }
  // Subtracting from the size cannot overflow as at_ + count could, but it relies on at_ never
  // passing the end.
  bool has(std::size_t count) const { return packet_.size() - at_ >= count; }
  // A failed read leaves the place where it was.
  std::optional<std::uint16_t> u16() {
    if (!has(2)) return std::nullopt;
    const auto value = static_cast<std::uint16_t>(packet_[at_] << 8 | packet_[at_ + 1]);
    at_ += 2;
    return value;
  }
  std::optional<std::uint32_t> u32() {
    const auto high = u16();
    const auto low = u16();
    if (!high || !low) return std::nullopt;
    return std::uint32_t{*high} << 16 | *low;
  }
  // Neither skip() nor bytes() checks the range: the caller must know that `count` bytes are left.
  // bytes() does not move the place.
  void skip(std::size_t count) { at_ += count; }
  std::span<const std::uint8_t> bytes(std::size_t count) const {
    return packet_.subspan(at_, count);
  }

  // A name at the reader's place, compression pointers followed only backwards.
  std::optional<MdnsName> name() {
    MdnsName out;
    // Starts at 1 for the closing zero byte.
    std::size_t encoded = 1;
    std::size_t place = at_;
    std::optional<std::size_t> after;
    for (;;) {
      if (place >= packet_.size()) return std::nullopt;
      const std::uint8_t length = packet_[place];
      if ((length & 0xc0) == 0xc0) {
        if (place + 1 >= packet_.size()) return std::nullopt;
        // The low 14 bits are an offset from the packet's start: c0 0c points to 12, the first
        // byte after the header.
        const std::size_t pointed =
            static_cast<std::size_t>(length & 0x3f) << 8 | packet_[place + 1];
        // Strictly backwards and past the header: every jump lands earlier, so none loops.
        if (pointed >= place || pointed < kHeaderSize) return std::nullopt;
        // Only the first pointer sets where reading goes on, since the bytes after it belong to
        // the record and those at later jumps do not.
        if (!after) after = place + 2;
        place = pointed;
        continue;
      }
      // A length past a label's, an extended label type among them, is refused below.
      if (length == 0) {
        // The reader moves only here, so a refused name leaves it in place.
        at_ = after.value_or(place + 1);
        return out;
      }
      if (length > kLabelLimit || place + 1 + length > packet_.size()) return std::nullopt;
      encoded += 1 + length;
      // These limits also end a name whose labels, after a jump, run forward to the same pointer
      // again: each round adds at least two bytes to `encoded`.
      if (encoded > kNameLimit || out.size() >= kLabelsLimit) return std::nullopt;
      out.emplace_back(reinterpret_cast<const char*>(&packet_[place + 1]), length);
      place += 1 + length;
    }
  }

 private:
  std::span<const std::uint8_t> packet_;
  std::size_t at_ = 0;
};

// Expects `end` to lie within the packet, as the caller has checked. On success the reader stands
// exactly at `end`, ready for the next record.
bool read_data(Reader& reader, std::size_t end, MdnsResourceRecord& record) {
  switch (record.type) {
    case MdnsRecordType::a:
    case MdnsRecordType::aaaa: {
      const std::size_t size = record.type == MdnsRecordType::a ? 4 : 16;
      if (end - reader.at() != size) return false;
      const auto bytes = reader.bytes(size);
      record.address.assign(bytes.begin(), bytes.end());
      reader.skip(size);
      return true;
    }
    case MdnsRecordType::ptr: {
      auto target = reader.name();
      // The place after the name is compared, so a compressed target counts only its own bytes
      // here, not those it points to.
      if (!target || reader.at() != end) return false;
      record.target = std::move(*target);
      return true;
    }
    case MdnsRecordType::srv: {
      const auto priority = reader.u16();
      const auto weight = reader.u16();
      const auto port = reader.u16();
      // The three reads are bounded by the packet, not by this record, so data shorter than six
      // bytes could have taken bytes of the next one. Priority and weight must be present but are
      // not kept.
      if (!priority || !weight || !port || reader.at() > end) return false;
      auto target = reader.name();
      if (!target || reader.at() != end) return false;
      record.port = *port;
      record.target = std::move(*target);
      return true;
    }
    case MdnsRecordType::txt:
      while (reader.at() < end) {
        // Each text has a length byte before it: 03 61 3d 62 is "a=b". A length of zero gives an
        // empty text, and a record with no data gives none.
        const std::size_t length = reader.bytes(1)[0];
        reader.skip(1);
        if (end - reader.at() < length) return false;
        const auto text = reader.bytes(length);
        record.texts.emplace_back(text.begin(), text.end());
        reader.skip(length);
      }
      return true;
  }
  return false;
}

// Guards the cast to MdnsRecordType in parse_mdns_response: only values that name one of these
// types get into a record.
bool is_read_type(std::uint16_t type) {
  switch (static_cast<MdnsRecordType>(type)) {
    case MdnsRecordType::a:
    case MdnsRecordType::aaaa:
    case MdnsRecordType::ptr:
    case MdnsRecordType::srv:
    case MdnsRecordType::txt:
      return true;
  }
  return false;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// The question's bytes, or none when one of its labels cannot be sent.
std::optional<std::vector<std::uint8_t>> question_bytes(const MdnsQuestion& question) {
  std::vector<std::uint8_t> out;
  for (const std::string& label : question.name) {
    if (label.empty() || label.size() > kLabelLimit) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  // Tested before type and class are added, while the size is the encoded name alone:
  // "_http._tcp.local" takes 6 + 5 + 6 + 1 = 18 bytes.
  if (out.size() > kNameLimit) return std::nullopt;
  put16(out, static_cast<std::uint16_t>(question.type));
  // The top bit, with which multicast DNS asks for a unicast answer, stays clear.
  put16(out, kClassIn);
  return out;
}

}  // namespace

// Empty labels are dropped, so "_ipp._tcp." and "_ipp._tcp" give the same two labels. Escapes are
// not read, so text from mdns_name_text does not always come back as the same name.
MdnsName mdns_name_of(const std::string& dotted) {
  MdnsName out;
  std::size_t start = 0;
  while (start <= dotted.size()) {
    const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
    if (dot > start) out.push_back(dotted.substr(start, dot - start));
    // Without a further dot, `dot` is the size, so `start` goes one past it and the loop ends.
    start = dot + 1;
  }
  return out;
}

bool same_mdns_name(const MdnsName& left, const MdnsName& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const std::string& a, const std::string& b) {
                      return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) == lower(y); });
                    });
}

std::string mdns_name_text(const MdnsName& name) {
  std::string out;
  for (const std::string& label : name) {
    if (!out.empty()) out += '.';
    for (const char c : label) {
      // Unsigned, so that bytes from 0x80 up compare as large numbers and print as three digits,
      // not as negatives.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '.' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte <= 0x20 || byte >= 0x7f) {
        char escaped[5];
        // A space becomes "\032": a backslash, three decimal digits and the closing zero fill the
        // five bytes.
        std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(byte));
        out += escaped;
      } else {
        out += c;
      }
    }
  }
  return out;
}

// A question that cannot be encoded or does not fit is left out, and a shorter one after it may
// still go in.
std::vector<std::uint8_t> mdns_query(std::uint16_t id, std::span<const MdnsQuestion> questions) {
  std::vector<std::uint8_t> out;
  put16(out, id);
  put16(out, 0);  // a standard query
  put16(out, 0);  // the count, set below
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  std::uint16_t count = 0;
  for (const MdnsQuestion& question : questions) {
    const auto bytes = question_bytes(question);
    if (!bytes || out.size() + bytes->size() > kMdnsPacketLimit || count == 0xffff) continue;
    out.insert(out.end(), bytes->begin(), bytes->end());
    ++count;
  }
  // The count is known only now, as questions may have been left out; bytes 4 and 5 are its place
  // in the header.
  out[4] = static_cast<std::uint8_t>(count >> 8);
  out[5] = static_cast<std::uint8_t>(count & 0xff);
  return out;
}

Result<MdnsResponse> parse_mdns_response(std::span<const std::uint8_t> packet) {
  if (packet.size() > kMdnsPacketLimit) return Error{"the answer is larger than a packet may be"};
  Reader reader(packet);
  const auto id = reader.u16();
  const auto flags = reader.u16();
  const auto questions = reader.u16();
  const auto answers = reader.u16();
  const auto authority = reader.u16();
  const auto additional = reader.u16();
  // Testing the last field is enough: once a read fails the place stays put, so every later one
  // fails too.
  if (!additional) return Error{"the answer is shorter than its header"};
  if (!(*flags & kResponseFlag) || (*flags & kOpcodeMask) || (*flags & kRcodeMask)) {
    return Error{"the packet is no answer of a standard query"};
  }
  // The three sections are read as one list, because responders often send a service's host and
  // addresses as additional records.
  const std::size_t records = std::size_t{*answers} + *authority + *additional;
  if (records > kMdnsRecordsPerPacket) return Error{"the answer counts more records than allowed"};
  // Questions are stepped over, not matched: a name, then two bytes each of type and class.
  for (std::uint16_t k = 0; k < *questions; ++k) {
    if (!reader.name() || !reader.has(4)) return Error{"a question runs past the answer"};
    reader.skip(4);
  }
  MdnsResponse out;
  out.id = *id;
  for (std::size_t k = 0; k < records; ++k) {
    auto name = reader.name();
    const auto type = reader.u16();
    const auto klass = reader.u16();
    const auto ttl = reader.u32();
    const auto length = reader.u16();
    // `length` stands for the type, class and time to live before it, as a failed read there makes
    // it fail too. The name is tested by itself, since the reads after it may succeed without it.
    if (!name || !length || !reader.has(*length)) return Error{"a record runs past the answer"};
    const std::size_t end = reader.at() + *length;
    // The top bit of the class is multicast DNS's cache flush.
    if (!is_read_type(*type) || (*klass & 0x7fff) != kClassIn) {
      reader.skip(*length);
      continue;
    }
    MdnsResourceRecord record;
    record.name = std::move(*name);
    record.type = static_cast<MdnsRecordType>(*type);
    record.ttl = *ttl;
    if (!read_data(reader, end, record)) return Error{"a record's data is malformed"};
    out.records.push_back(std::move(record));
  }
  return out;
}

// The same bytes always give the same text, which MdnsHeard relies on to recognise an address it
// holds. A size other than 4 or 16 gives an empty string.
std::string mdns_address_text(std::span<const std::uint8_t> address) {
  char text[48];
  if (address.size() == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
  }
  if (address.size() != 16) return {};
  unsigned groups[8];
  for (std::size_t k = 0; k < 8; ++k) groups[k] = address[2 * k] << 8 | address[2 * k + 1];
  // The longest run of two or more zero groups, the first of those alike, is shortened to "::".
  std::size_t best_at = 8, best_length = 0;
  for (std::size_t k = 0; k < 8;) {
    if (groups[k] != 0) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < 8 && groups[end] == 0) ++end;
    // Strictly longer, so the first of equal runs stays. In fd00:0:0:1:0:0:0:2 the run of three at
    // group 4 replaces that of two at group 1, giving "fd00:0:0:1::2". With no run, best_at stays
    // 8, which no group matches.
    if (end - k > best_length && end - k >= 2) {
      best_at = k;
      best_length = end - k;
    }
    k = end;
  }
  std::string out;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == best_at) {
      out += "::";
      // One less than the run, as the loop's own ++k takes the last step.
      k += best_length - 1;
      continue;
    }
    // After "::" no further colon is added.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(text, sizeof text, "%x", groups[k]);
    out += text;
  }
  return out;
}

}  // namespace korvel::platform
