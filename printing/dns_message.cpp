/*
 * Turns DNS packets into Messages and Messages back into packets. parse walks the packet with one
 * Reader through the header, the questions and the three record sections; each record's data is
 * read by a second Reader that ends where the data ends. The first read that fails refuses the
 * whole packet, so a caller gets a full Message or none. encode keeps the same order but spells
 * names out in full, so a packet parsed and encoded again can be longer. Names are compared label
 * by label, ignoring ASCII case.
 */
#include "printing/dns_message.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "records/try.hpp"

namespace dns {

namespace {

// Ends pointer loops: a pointer to itself is followed 16 times and refused at the 17th.
constexpr int kMaxPointers = 16;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kHeaderBytes = 12;

// Only A to Z change, whatever the locale; bytes outside ASCII compare as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_label(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::unexpected<ParseError> refuse(std::string text) { return std::unexpected(ParseError{std::move(text)}); }

// Reads within [pos, end) of the packet; `end` is the packet's end or, inside record data, the data's end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> packet) : packet_(packet), end_(packet.size()) {}
  // Only [pos, end) of the packet, for record data (end within the packet).
  Reader(std::span<const std::uint8_t> packet, std::size_t pos, std::size_t end) : packet_(packet), pos_(pos), end_(end) {}

  std::size_t pos() const { return pos_; }
  std::size_t left() const { return end_ - pos_; }

  std::expected<std::uint16_t, ParseError> u16() {
    if (left() < 2) return refuse("truncated at byte " + std::to_string(pos_));
    // High byte first: 0x23 0x8C gives 0x238C, which is 9100.
    const auto v = static_cast<std::uint16_t>(packet_[pos_] << 8 | packet_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::expected<std::uint32_t, ParseError> u32() {
    auto high = u16();
    if (!high) return std::unexpected(high.error());
    auto low = u16();
    if (!low) return std::unexpected(low.error());
    return static_cast<std::uint32_t>(*high) << 16 | *low;
  }
  std::expected<std::span<const std::uint8_t>, ParseError> bytes(std::size_t count) {
    // Comparing with left() cannot overflow as a sum with pos_ could. The result views the packet
    // without copying it.
    if (left() < count) return refuse("truncated at byte " + std::to_string(pos_));
    auto out = packet_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  // The name at the current position; the position moves past its bytes here (a pointer's two bytes,
  // not what it points to). Labels written in place must lie before `end`; pointers may lead anywhere
  // in the packet.
  std::expected<Name, ParseError> name() {
    Name out;
    std::size_t cursor = pos_;
    std::size_t stop = end_;
    std::optional<std::size_t> after;  // where reading goes on once the first pointer was taken
    // Starts at 1 for the closing zero byte; each label adds its length and its length byte, so
    // "printer.local" comes to 1 + 8 + 6 = 15.
    std::size_t spelt = 1;
    int pointers = 0;
    for (;;) {
      if (cursor >= stop) return refuse("name runs past the data at byte " + std::to_string(cursor));
      const std::uint8_t length = packet_[cursor];
      if ((length & 0xC0) == 0xC0) {
        if (cursor + 1 >= stop) return refuse("name pointer cut off at byte " + std::to_string(cursor));
        // The low 6 bits and the next byte form an offset from the packet's start: 0xC0 0x0C is
        // 12, the first byte after the header.
        const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | packet_[cursor + 1];
        // Later pointers sit elsewhere in the packet and must not change where the caller reads
        // on.
        if (!after) after = cursor + 2;
        if (++pointers > kMaxPointers) return refuse("too many name pointers");
        if (target >= packet_.size()) return refuse("name pointer outside the packet");
        cursor = target;
        stop = packet_.size();
        continue;
      }
      // Both top bits set mark a pointer and both clear a label of at most 63 bytes; 01 and 10 are
      // refused.
      if ((length & 0xC0) != 0) return refuse("unknown label kind at byte " + std::to_string(cursor));
      if (length == 0) {
        // pos_ moves only here, so a refused name leaves the Reader where it was.
        pos_ = after ? *after : cursor + 1;
        return out;
      }
      if (stop - cursor - 1 < length) return refuse("label runs past the data at byte " + std::to_string(cursor));
      spelt += length + 1;
      if (spelt > kMaxNameBytes) return refuse("name longer than 255 bytes");
      out.labels.emplace_back(reinterpret_cast<const char*>(packet_.data() + cursor + 1), length);
      cursor += 1 + length;
    }
  }

 private:
  std::span<const std::uint8_t> packet_;
  std::size_t pos_ = 0;
  std::size_t end_;
};

// Expects a Reader limited to the record's data, so that left() is what remains of that record.
// Bytes after the name of a PTR or SRV are not looked at.
std::expected<std::variant<Other, Ptr, Srv, A, Aaaa, Txt>, ParseError> record_data(Reader& data, std::uint16_t type) {
  switch (type) {
    case kTypePtr: {
      VORLEK_TRY(auto target, data.name());
      return Ptr{std::move(target)};
    }
    case kTypeSrv: {
      VORLEK_TRY(auto priority, data.u16());
      VORLEK_TRY(auto weight, data.u16());
      VORLEK_TRY(auto port, data.u16());
      VORLEK_TRY(auto target, data.name());
      return Srv{priority, weight, port, std::move(target)};
    }
    case kTypeA: {
      if (data.left() != 4) return refuse("an A record holds 4 bytes");
      VORLEK_TRY(auto bytes, data.bytes(4));
      A a;
      std::copy(bytes.begin(), bytes.end(), a.address.begin());
      return a;
    }
    case kTypeAaaa: {
      if (data.left() != 16) return refuse("an AAAA record holds 16 bytes");
      VORLEK_TRY(auto bytes, data.bytes(16));
      Aaaa a;
      std::copy(bytes.begin(), bytes.end(), a.address.begin());
      return a;
    }
    case kTypeTxt: {
      Txt txt;
      // Each string follows its length byte: 3 'a' '=' '1' gives "a=1". A length of 0 gives an
      // empty string, and one that runs beyond the data is refused by bytes.
      while (data.left() > 0) {
        VORLEK_TRY(auto length, data.bytes(1));
        VORLEK_TRY(auto text, data.bytes(length[0]));
        txt.strings.emplace_back(text.begin(), text.end());
      }
      return txt;
    }
    default:
      return Other{};
  }
}

std::expected<Record, ParseError> read_record(Reader& in, std::span<const std::uint8_t> packet) {
  Record r;
  VORLEK_TRY(auto name, in.name());
  VORLEK_TRY(auto type, in.u16());
  VORLEK_TRY(auto record_class, in.u16());
  VORLEK_TRY(auto ttl, in.u32());
  VORLEK_TRY(auto length, in.u16());
  const std::size_t start = in.pos();
  // Moves in past the data whatever its type, so the next record starts at the right byte even
  // when record_data reads only part.
  VORLEK_TRY(auto raw, in.bytes(length));
  r.name = std::move(name);
  r.type = type;
  r.record_class = record_class;
  r.ttl = ttl;
  r.raw.assign(raw.begin(), raw.end());

  // Built on the whole packet, not on raw, since name pointers count from the packet's start and
  // may lead outside the data.
  Reader data(packet, start, start + length);
  VORLEK_TRY(auto parsed, record_data(data, type));
  r.data = std::move(parsed);
  return r;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put_name(std::vector<std::uint8_t>& out, const Name& name) {
  for (const auto& label : name.labels) {
    // A length over 63 would set the top bits that name() takes for a pointer or refuses: 64 is
    // 0x40. Longer labels are cut.
    const std::size_t length = std::min(label.size(), kMaxLabel);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), label.begin(), label.begin() + static_cast<std::ptrdiff_t>(length));
  }
  out.push_back(0);
}

// The variant decides the layout, not r.type. Only Other is written from raw; for the known types
// raw is ignored, so a change has to be made in data.
std::vector<std::uint8_t> data_bytes(const Record& r) {
  std::vector<std::uint8_t> out;
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Ptr>) {
          put_name(out, d.target);
        } else if constexpr (std::is_same_v<D, Srv>) {
          put16(out, d.priority);
          put16(out, d.weight);
          put16(out, d.port);
          put_name(out, d.target);
        } else if constexpr (std::is_same_v<D, A> || std::is_same_v<D, Aaaa>) {
          out.assign(d.address.begin(), d.address.end());
        } else if constexpr (std::is_same_v<D, Txt>) {
          for (const auto& s : d.strings) {
            const std::size_t length = std::min<std::size_t>(s.size(), 255);
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(length));
          }
        } else {
          out = r.raw;
        }
      },
      r.data);
  return out;
}

void put_record(std::vector<std::uint8_t>& out, const Record& r) {
  put_name(out, r.name);
  put16(out, r.type);
  put16(out, r.record_class);
  put16(out, static_cast<std::uint16_t>(r.ttl >> 16));
  put16(out, static_cast<std::uint16_t>(r.ttl & 0xFFFF));
  const auto data = data_bytes(r);
  put16(out, static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF)));
  out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 0xFFFF)));
}

}  // namespace

std::string Name::text() const {
  if (labels.empty()) return ".";
  std::string out;
  for (const auto& label : labels) {
    out += label;
    out += '.';
  }
  return out;
}

Name Name::from_text(std::string_view dotted) {
  Name out;
  // "a.local." and "a.local" give the same two labels, because nothing is left after the last dot.
  while (!dotted.empty()) {
    const auto dot = dotted.find('.');
    out.labels.emplace_back(dotted.substr(0, dot));
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return out;
}

bool Name::same_as(const Name& other) const {
  return labels.size() == other.labels.size() &&
         std::equal(labels.begin(), labels.end(), other.labels.begin(), same_label);
}

bool Name::ends_with(const Name& suffix) const {
  // Without this the comparison would start before the first label. Whole labels are compared, so
  // "mylocal" does not end with "local"; a suffix without labels matches every name.
  if (suffix.labels.size() > labels.size()) return false;
  return std::equal(suffix.labels.begin(), suffix.labels.end(), labels.end() - static_cast<std::ptrdiff_t>(suffix.labels.size()),
                    same_label);
}

std::expected<Message, ParseError> parse(std::span<const std::uint8_t> packet) {
  if (packet.size() < kHeaderBytes) return refuse("shorter than a header");
  Reader in(packet);
  Message m;
  // value() cannot fail here: the size check guarantees the 12 bytes that these six reads take.
  m.id = in.u16().value();
  m.flags = in.u16().value();
  const std::uint16_t questions = in.u16().value();
  const std::uint16_t answers = in.u16().value();
  const std::uint16_t authorities = in.u16().value();
  const std::uint16_t additionals = in.u16().value();

  for (std::uint16_t i = 0; i < questions; ++i) {
    VORLEK_TRY(auto name, in.name());
    VORLEK_TRY(auto type, in.u16());
    VORLEK_TRY(auto question_class, in.u16());
    m.questions.push_back(Question{std::move(name), type, question_class});
  }
  for (auto [count, section] : {std::pair{answers, &m.answers}, std::pair{authorities, &m.authorities},
                                std::pair{additionals, &m.additionals}}) {
    // A count higher than the records present ends in a refusal when the bytes run out; bytes
    // after the last counted record are ignored.
    for (std::uint16_t i = 0; i < count; ++i) {
      VORLEK_TRY(auto r, read_record(in, packet));
      section->push_back(std::move(r));
    }
  }
  return m;
}

std::vector<std::uint8_t> encode(const Message& m) {
  std::vector<std::uint8_t> out;
  put16(out, m.id);
  put16(out, m.flags);
  put16(out, static_cast<std::uint16_t>(m.questions.size()));
  put16(out, static_cast<std::uint16_t>(m.answers.size()));
  put16(out, static_cast<std::uint16_t>(m.authorities.size()));
  put16(out, static_cast<std::uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    put_name(out, q.name);
    put16(out, q.type);
    put16(out, q.question_class);
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
    for (const auto& r : *section) put_record(out, r);
  return out;
}

Record record(Name name, std::uint32_t ttl, std::variant<Other, Ptr, Srv, A, Aaaa, Txt> data) {
  // Indexed by the variant's alternative, so the order must stay that of the variant. Other gets
  // type 0 and raw is not set, so a caller with such a record fills in both.
  static constexpr std::array<std::uint16_t, 6> kTypes{0, kTypePtr, kTypeSrv, kTypeA, kTypeAaaa, kTypeTxt};
  Record r;
  r.name = std::move(name);
  r.type = kTypes[data.index()];
  r.ttl = ttl;
  r.data = std::move(data);
  return r;
}

}  // namespace dns
