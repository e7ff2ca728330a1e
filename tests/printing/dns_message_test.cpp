/*
 * Checks the DNS packet code from both sides: a message built in memory is encoded and parsed
 * back, and packets written byte by byte are parsed to pin down name compression, its limits and
 * the exact error texts. The hand-written packets start with the 12 bytes from header(), so their
 * first name begins at offset 12, and the pointers and byte numbers in the cases count from the
 * start of the packet. parse gives either a message or an error, so the tests check has_value()
 * before they read one or the other.
 */
#include "printing/dns_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dns_message_test {

using Bytes = std::vector<std::uint8_t>;

const dns::Name kService = dns::Name::from_text("_pdl-datastream._tcp.local.");
const dns::Name kInstance = dns::Name::from_text("Kitchen Printer._pdl-datastream._tcp.local.");
const dns::Name kHost = dns::Name::from_text("printer-7.local.");

dns::Message printer_response() {
  dns::Message m;
  m.flags = dns::kFlagResponse | 0x0400;
  m.answers.push_back(dns::record(kService, 4500, dns::Ptr{kInstance}));
  m.additionals.push_back(dns::record(kInstance, 120, dns::Srv{0, 0, 9100, kHost}));
  // The top bit shares the 16-bit class field with the class itself, so the round trip fails if
  // either direction masks it off.
  m.additionals.back().record_class = dns::kClassIn | dns::kClassTopBit;
  m.additionals.push_back(dns::record(kHost, 120, dns::A{{192, 168, 1, 50}}));
  m.additionals.push_back(dns::record(kHost, 120, dns::Aaaa{{0xfe, 0x80, 15, 1}}));
  // The empty second string must come back as an entry of its own.
  m.additionals.push_back(dns::record(kInstance, 4500, dns::Txt{{"txtvers=1", ""}}));
  return m;
}

// Header of a response with the given section counts.
Bytes header(std::uint16_t questions, std::uint16_t answers) {
  // Counts are cut to their low byte, so they must stay below 256.
  return {0, 0, 0x84, 0, 0, static_cast<std::uint8_t>(questions), 0, static_cast<std::uint8_t>(answers), 0, 0, 0, 0};
}

void append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
// Writes no terminator: the caller ends the name with a 0 byte or a pointer. Labels must stay
// below 64 bytes, because larger values in the length byte mean something else.
void append_label(Bytes& out, std::string_view label) {
  out.push_back(static_cast<std::uint8_t>(label.size()));
  out.insert(out.end(), label.begin(), label.end());
}

TEST(DnsMessage, AWrittenResponseReadsBackRecordForRecord) {
  const dns::Message sent = printer_response();
  auto read = dns::parse(dns::encode(sent));
  ASSERT_TRUE(read.has_value()) << read.error().text;
  EXPECT_TRUE(read->is_response());
  EXPECT_EQ(read->flags, sent.flags);
  ASSERT_EQ(read->answers.size(), 1u);
  // same_records indexes got by the size of want, so the sizes have to be asserted before it runs.
  ASSERT_EQ(read->additionals.size(), 4u);
  const auto same_records = [](const std::vector<dns::Record>& got, const std::vector<dns::Record>& want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << i;
      EXPECT_EQ(got[i].type, want[i].type) << i;
      EXPECT_EQ(got[i].record_class, want[i].record_class) << i;
      EXPECT_EQ(got[i].ttl, want[i].ttl) << i;
      EXPECT_EQ(got[i].data, want[i].data) << i;
    }
  };
  same_records(read->answers, sent.answers);
  same_records(read->additionals, sent.additionals);
  EXPECT_EQ(std::get<dns::Ptr>(read->answers[0].data).target.text(), "Kitchen Printer._pdl-datastream._tcp.local.");
}

TEST(DnsMessage, CompressedNamesFollowTheirPointers) {
  // Question "_pdl-datastream._tcp.local" at 12; a PTR whose owner points at it and whose target is
  // "Bar" followed by a pointer to the same name; an unknown type kept as raw bytes.
  Bytes p = header(1, 2);
  append_label(p, "_pdl-datastream");
  append_label(p, "_tcp");
  append_label(p, "local");
  append(p, {0, 0, 12, 0, 1});
  // 0xC0, 12 is a pointer to offset 12. The data length 6 is "Bar" with its length byte (4) plus
  // the closing pointer (2).
  append(p, {0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 60, 0, 6});
  append_label(p, "Bar");
  append(p, {0xC0, 12});
  append(p, {0xC0, 12, 0, 99, 0, 1, 0, 0, 0, 60, 0, 2, 0xAB, 0xCD});

  auto read = dns::parse(p);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  ASSERT_EQ(read->questions.size(), 1u);
  EXPECT_EQ(read->questions[0].name.text(), "_pdl-datastream._tcp.local.");
  ASSERT_EQ(read->answers.size(), 2u);
  EXPECT_TRUE(read->answers[0].name.same_as(kService));
  EXPECT_EQ(std::get<dns::Ptr>(read->answers[0].data).target.text(), "Bar._pdl-datastream._tcp.local.");
  EXPECT_EQ(read->answers[1].type, 99);
  EXPECT_TRUE(std::holds_alternative<dns::Other>(read->answers[1].data));
  EXPECT_EQ(read->answers[1].raw, (Bytes{0xAB, 0xCD}));

  // Sixteen pointers in a row are still followed.
  Bytes chain = header(1, 0);
  // Pointer i sits at 10 + 2i and leads to 12 + 2i, so the sixteenth, at 42, reaches the root
  // label at 44.
  for (int i = 1; i <= 16; ++i) append(chain, {0xC0, 12 + 2 * i});
  append(chain, {0, 0, 12, 0, 1});
  EXPECT_TRUE(dns::parse(chain).has_value());
}

TEST(DnsMessage, EveryCutShortPacketIsRefused) {
  const Bytes whole = dns::encode(printer_response());
  for (std::size_t size = 0; size < whole.size(); ++size)
    EXPECT_FALSE(dns::parse(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))).has_value())
        << size << " of " << whole.size() << " bytes";
}

TEST(DnsMessage, MalformedPacketsAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    Bytes packet;
    std::string reason;
  };
  std::vector<Case> cases;
  {
    Bytes p = header(1, 0);
    append(p, {0xC0, 12, 0, 12, 0, 1});  // points at itself
    cases.push_back({"pointer to itself", p, "too many name pointers"});
  }
  {
    Bytes p = header(1, 0);
    // Each round adds two pointers but only the 2 bytes of label "a", so the pointer limit is hit
    // long before the 255-byte limit.
    append(p, {0xC0, 14, 1, 'a', 0xC0, 12, 0, 12, 0, 1});  // 12 leads to 14, which leads back to 12
    cases.push_back({"two names pointing at each other", p, "too many name pointers"});
  }
  {
    Bytes p = header(1, 0);
    append(p, {0xC0, 200, 0, 12, 0, 1});
    cases.push_back({"pointer past the end", p, "name pointer outside the packet"});
  }
  {
    Bytes p = header(1, 0);
    // The top bits of 0x40 are 01; 00 starts a plain label and 11 a pointer.
    append(p, {0x40, 0, 12, 0, 1});
    cases.push_back({"reserved label kind", p, "unknown label kind at byte 12"});
  }
  {
    Bytes p = header(1, 0);
    // A label of 60 is legal by itself. With its length byte it takes 61, so four make 244 and the
    // fifth brings the name to 305.
    for (int i = 0; i < 5; ++i) append_label(p, std::string(60, 'x'));
    append(p, {0, 0, 12, 0, 1});
    cases.push_back({"name over 255 bytes", p, "name longer than 255 bytes"});
  }
  {
    // A chain of 17 pointers, each to the next, ending at a root label.
    Bytes p = header(1, 0);
    for (int i = 1; i <= 17; ++i) append(p, {0xC0, 12 + 2 * i});
    append(p, {0, 0, 12, 0, 1});
    cases.push_back({"seventeen pointers", p, "too many name pointers"});
  }
  {
    Bytes p = header(0, 1);
    // All five data bytes are present, so the refusal must come from the fixed size of the type,
    // not from running out of packet.
    append(p, {0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 5, 10, 0, 0, 1, 9});
    cases.push_back({"A record of 5 bytes", p, "an A record holds 4 bytes"});
  }
  {
    // The SRV target's label runs past the record data into the next bytes of the packet.
    Bytes p = header(0, 1);
    // The 8 data bytes are 23 to 30. Priority, weight and port (0x238C is 9100) fill 23 to 28, so
    // the label length 3 is at 29 and its text needs 30 to 32. Those bytes exist in the packet, so
    // a check against the packet's end alone would accept them.
    append(p, {0, 0, 33, 0, 1, 0, 0, 0, 60, 0, 8, 0, 0, 0, 0, 0x23, 0x8C, 3, 'a'});
    append(p, {'b', 'c', 0});
    cases.push_back({"SRV target past its data", p, "label runs past the data at byte 29"});
  }
  {
    Bytes p = header(0, 1);
    // The length byte at 23 promises 5 bytes where 2 are left; the error names 24, where the text
    // begins.
    append(p, {0, 0, 16, 0, 1, 0, 0, 0, 60, 0, 3, 5, 'a', 'b'});
    cases.push_back({"TXT string past its data", p, "truncated at byte 24"});
  }
  for (const auto& c : cases) {
    auto read = dns::parse(c.packet);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().text, c.reason) << c.what;
  }
}

TEST(DnsMessage, NamesCompareWithoutRegardToAsciiCase) {
  EXPECT_TRUE(dns::Name::from_text("Printer.LOCAL").same_as(dns::Name::from_text("printer.local.")));
  // A shared beginning is not enough: the extra label "x" makes the names differ.
  EXPECT_FALSE(dns::Name::from_text("printer.local").same_as(dns::Name::from_text("printer.local.x")));
  EXPECT_TRUE(kInstance.ends_with(dns::Name::from_text("_PDL-datastream._tcp.local")));
  EXPECT_FALSE(kService.ends_with(kInstance));
  EXPECT_EQ(dns::Name{}.text(), ".");
}

}  // namespace dns_message_test
