#pragma once
// DNS messages as multicast DNS carries them: reading a received packet and writing one to send.
// Packets come from anyone on the network, so reading checks every length against the packet and
// follows at most a few name pointers.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dns {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kClassIn = 1;
// In multicast DNS the top bit of a record's class is the cache-flush bit, of a question's class the
// unicast-response bit.
inline constexpr std::uint16_t kClassTopBit = 0x8000;
inline constexpr std::uint16_t kFlagResponse = 0x8000;

// A domain name as its labels, root left out.
struct Name {
  std::vector<std::string> labels;

  // "a.b.c." (the labels joined by dots, a dot at the end); "." for the root.
  std::string text() const;
  // Cut at dots; a final dot is optional.
  static Name from_text(std::string_view dotted);
  // Compared label by label, ASCII letters without regard to case.
  bool same_as(const Name& other) const;
  bool ends_with(const Name& suffix) const;

  bool operator==(const Name&) const = default;
};

struct Question {
  Name name;
  std::uint16_t type = kTypePtr;
  std::uint16_t question_class = kClassIn;

  bool operator==(const Question&) const = default;
};

struct Ptr {
  Name target;
  bool operator==(const Ptr&) const = default;
};
struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
  bool operator==(const Srv&) const = default;
};
struct A {
  std::array<std::uint8_t, 4> address{};
  bool operator==(const A&) const = default;
};
struct Aaaa {
  std::array<std::uint8_t, 16> address{};
  bool operator==(const Aaaa&) const = default;
};
struct Txt {
  std::vector<std::string> strings;
  bool operator==(const Txt&) const = default;
};
// A type not read here; its data stays in `Record::raw`.
struct Other {
  bool operator==(const Other&) const = default;
};

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t record_class = kClassIn;
  std::uint32_t ttl = 0;
  std::variant<Other, Ptr, Srv, A, Aaaa, Txt> data;
  // The record data as it came (names in it may point elsewhere in the packet); written as it is for
  // `Other` records.
  std::vector<std::uint8_t> raw;

  bool operator==(const Record&) const = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;

  bool is_response() const { return (flags & kFlagResponse) != 0; }
};

// Why a packet was refused, in English.
struct ParseError {
  std::string text;
};

// Names may be compressed; a pointer may lead anywhere in the packet, but a name follows at most 16 of
// them and spells at most 255 bytes. A PTR, SRV, A, AAAA or TXT record whose data does not read as its
// type refuses the packet. Bytes after the last record are ignored.
std::expected<Message, ParseError> parse(std::span<const std::uint8_t> packet);

// Without compression. Labels over 63 bytes are cut to 63.
std::vector<std::uint8_t> encode(const Message& message);

// The record with its data in `data` and `type` set from it (raw filled on encoding).
Record record(Name name, std::uint32_t ttl, std::variant<Other, Ptr, Srv, A, Aaaa, Txt> data);

}  // namespace dns
