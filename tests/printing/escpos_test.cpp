/*
 * Pins down the exact bytes sent to an ESC/POS receipt printer, from whole documents down to
 * single characters, barcodes, QR codes, raster images and the cash drawer pulse. Expected output
 * is assembled with Seq and seq, and block_bytes renders one block and strips the document's
 * opening bytes so that a case lists just that block's commands. The block cases reuse qr_bytes
 * and barcode_bytes for their expected middle part, and the contents of those are checked in tests
 * of their own further down.
 */
#include "printing/escpos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace escpos_test {

namespace {

using escpos::Bytes;
using printing::CodePage;

// Concatenates byte values, texts (byte for byte) and byte strings.
struct Seq {
  Bytes bytes;
  // Values are cut to one byte, so lengths above 255 have to be spelled out as separate low and
  // high bytes.
  Seq& operator<<(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Seq& operator<<(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Seq& operator<<(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// The result is copied out of the temporary Seq before that is destroyed at the end of the
// statement.
Bytes seq(std::initializer_list<int> values) { return (Seq{} << values).bytes; }

// 32 characters and 384 dots describe the same line, at 12 dots a character. Text cases depend on
// the first number, image cases on the second.
printing::LayoutOptions printer(bool supports_qr = true) { return {32, 384, CodePage::Cp858, supports_qr}; }

// The bytes of one block, after the initialisation and the character table.
Bytes block_bytes(Block block, const printing::LayoutOptions& options) {
  const std::vector<Block> blocks{std::move(block)};
  Bytes all = escpos::render(blocks, options);
  // The prefix is ESC @ (2 bytes) and ESC t with its table number (3 bytes). If render ever sends
  // more or less up front, this 5 must change with it.
  return Bytes(all.begin() + 5, all.end());
}

TEST(EscPos, DocumentStartsWithInitialiseAndTheCharacterTableOnly) {
  // An empty document gets no feed or cut of its own. The last byte is the table number: 0x13 for
  // Cp858, 0 for Cp437.
  EXPECT_EQ(escpos::render({}, {32, 384, CodePage::Cp858, false}), seq({0x1B, 0x40, 0x1B, 0x74, 0x13}));
  EXPECT_EQ(escpos::render({}, {32, 384, CodePage::Cp437, false}), seq({0x1B, 0x40, 0x1B, 0x74, 0x00}));
}

// Text is aligned with spaces while the printer stays at left alignment: "abc" centred in 32
// columns gets (32 - 3) / 2 = 14 spaces, and in double width, with 16 columns, 6. QR codes,
// barcodes and images use the printer's own centring instead and must set it back to left, or
// later blocks would shift. Text also resets size and bold after its line feed. The QR block adds
// a line feed because qr_bytes ends without one; barcode_bytes brings its own.
TEST(EscPos, EachBlockKindRendersItsCommands) {
  // 50 characters overflow the 32 columns, so the fallback text splits into lines of 32 and 18.
  const std::string url(50, 'u');
  // One row of 384 dots at 8 dots a byte is 48 bytes, which is also the width the raster command
  // announces.
  const Bytes full_raster(48, 0xAA);
  const struct {
    std::string name;
    Block block;
    bool supports_qr;
    Bytes want;
  } cases[] = {
      {"bold double-width text",
       {Block::Text{"Hi", Align::Left, true, false, true}},
       true,
       (Seq{} << seq({0x1B, 0x61, 0, 0x1B, 0x45, 1, 0x1D, 0x21, 0x10}) << "Hi" << seq({0x0A, 0x1D, 0x21, 0, 0x1B, 0x45, 0}))
           .bytes},
      {"double-height text keeps the width",
       {Block::Text{"abc", Align::Centre, false, true, false}},
       true,
       (Seq{} << seq({0x1B, 0x61, 0, 0x1B, 0x45, 0, 0x1D, 0x21, 0x01}) << std::string(14, ' ') << "abc"
              << seq({0x0A, 0x1D, 0x21, 0, 0x1B, 0x45, 0}))
           .bytes},
      {"centred double-width text is centred in half the width",
       {Block::Text{"abc", Align::Centre, false, false, true}},
       true,
       (Seq{} << seq({0x1B, 0x61, 0, 0x1B, 0x45, 0, 0x1D, 0x21, 0x10}) << std::string(6, ' ') << "abc"
              << seq({0x0A, 0x1D, 0x21, 0, 0x1B, 0x45, 0}))
           .bytes},
      {"empty text is a bare line feed",
       {Block::Text{"", Align::Right, false, false, false}},
       true,
       seq({0x1B, 0x61, 0, 0x1B, 0x45, 0, 0x1D, 0x21, 0, 0x0A, 0x1D, 0x21, 0, 0x1B, 0x45, 0})},
      {"columns take no character size; a line feed on the right prints as ?",
       {Block::Columns{"a", "1\n2", true, 0}},
       true,
       (Seq{} << seq({0x1B, 0x61, 0, 0x1B, 0x45, 1}) << "a" << std::string(28, ' ') << "1?2"
              << seq({0x0A, 0x1B, 0x45, 0}))
           .bytes},
      {"divider", {Block::Divider{}}, true, (Seq{} << seq({0x1B, 0x61, 0}) << std::string(32, '-') << seq({0x0A})).bytes},
      {"qr on a printer with qr",
       {Block::Qr{"abc", 6}},
       true,
       (Seq{} << seq({0x1B, 0x61, 1}) << escpos::qr_bytes("abc", 6) << seq({0x0A, 0x1B, 0x61, 0})).bytes},
      {"qr on a printer without qr prints its text in centred lines",
       {Block::Qr{url, 6}},
       false,
       (Seq{} << seq({0x1B, 0x61, 1}) << std::string(32, 'u') << seq({0x0A}) << std::string(18, 'u')
              << seq({0x0A, 0x1B, 0x61, 0}))
           .bytes},
      {"barcode",
       {Block::Barcode{BarcodeKind::Ean13, "6161100000017"}},
       true,
       (Seq{} << seq({0x1B, 0x61, 1}) << escpos::barcode_bytes(BarcodeKind::Ean13, "6161100000017")
              << seq({0x1B, 0x61, 0}))
           .bytes},
      {"image of the full dot width",
       {Block::Image{Bitmap{384, 1, full_raster}}},
       true,
       (Seq{} << seq({0x1B, 0x61, 1, 0x1D, 0x76, 0x30, 0, 48, 0, 1, 0}) << full_raster << seq({0x1B, 0x61, 0})).bytes},
      {"image one dot too wide is left out",
       {Block::Image{Bitmap{385, 1, Bytes(49, 0xFF)}}},
       true,
       seq({0x1B, 0x61, 1, 0x1B, 0x61, 0})},
      {"feed of 0", {Block::Feed{0}}, true, seq({0x1B, 0x64, 0})},
      {"feed of 3", {Block::Feed{3}}, true, seq({0x1B, 0x64, 3})},
      {"partial cut", {Block::Cut{true}}, true, seq({0x1D, 0x56, 0x42, 0})},
      {"full cut", {Block::Cut{false}}, true, seq({0x1D, 0x56, 0x41, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(block_bytes(c.block, printer(c.supports_qr)), c.want) << c.name;
}

TEST(EscPos, TextIsOneByteOfTheCodePagePerCharacter) {
  const struct {
    char32_t c;
    std::uint8_t cp437;
    std::uint8_t cp858;
  } cases[] = {
      {U'A', 'A', 'A'},
      {U'~', '~', '~'},
      {U'\u00E9', 0x82, 0x82},  // é
      {U'\u20AC', '?', 0xD5},   // euro
      {U'\u20A7', 0x9E, '?'},   // peseta, only in 437
      {U'\u00A0', 0xFF, 0xFF},
      {U'\u2013', '-', '-'},
      {U'\u2014', '-', '-'},
      {U'\u2018', '\'', '\''},
      {U'\u2019', '\'', '\''},
      {U'\u201C', '"', '"'},
      {U'\u201D', '"', '"'},
      {U'\u2026', '.', '.'},
      {U'\t', '?', '?'},
      {U'\r', '?', '?'},
      {U'\n', '?', '?'},
      {U'\u007F', '?', '?'},
      {U'\u0085', '?', '?'},
      {U'\u4E2D', '?', '?'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escpos::encode_char(c.c, CodePage::Cp437), c.cp437) << std::hex << std::uint32_t(c.c);
    EXPECT_EQ(escpos::encode_char(c.c, CodePage::Cp858), c.cp858) << std::hex << std::uint32_t(c.c);
  }
  // The literals are split because a \x escape swallows every hex digit after it: "\xAC5" would be
  // read as one number. The same holds for "\xFF" before "b" below.
  EXPECT_EQ(escpos::encode_text("Caf\xC3\xA9 \xE2\x82\xAC" "5", CodePage::Cp858), (Seq{} << "Caf" << seq({0x82}) << " "
                                                                                      << seq({0xD5}) << "5")
                                                                                         .bytes);
  // A byte that starts no character is one "?".
  EXPECT_EQ(escpos::encode_text("a\xFF" "b", CodePage::Cp437), (Seq{} << "a?b").bytes);
}

// Letter case is ignored but spaces are not trimmed, so " cp437" falls back to Cp858 like any
// unknown name.
TEST(EscPos, CodePageSettingSelects437OnlyByItsThreeNames) {
  const struct {
    std::string setting;
    CodePage want;
  } cases[] = {
      {"437", CodePage::Cp437},   {"cp437", CodePage::Cp437}, {"CP437", CodePage::Cp437},
      {"Pc437", CodePage::Cp437}, {"cp858", CodePage::Cp858}, {"850", CodePage::Cp858},
      {" cp437", CodePage::Cp858}, {"", CodePage::Cp858},
  };
  for (const auto& c : cases) EXPECT_EQ(escpos::parse_code_page(c.setting), c.want) << '"' << c.setting << '"';
}

// The byte before the data is its length after filtering. Ean13 keeps digits and stops at 13, but
// sends a shorter number as it is. Code128 data starts with "{B", which counts too: "R-042" gives
// 5 + 2 = 7, and the one-byte limit of 255 leaves room for 253 characters.
TEST(EscPos, BarcodesSendOnlyTheCharactersTheirKindTakes) {
  const Bytes head = seq({0x1D, 0x48, 0x02, 0x1D, 0x68, 0x50, 0x1D, 0x77, 0x02});
  const struct {
    BarcodeKind kind;
    std::string data;
    Bytes body;
  } cases[] = {
      {BarcodeKind::Ean13, "616-1100-00001-7", (Seq{} << seq({0x1D, 0x6B, 0x43, 13}) << "6161100000017").bytes},
      {BarcodeKind::Ean13, "616110000001799", (Seq{} << seq({0x1D, 0x6B, 0x43, 13}) << "6161100000017").bytes},
      {BarcodeKind::Ean13, "616110000001", (Seq{} << seq({0x1D, 0x6B, 0x43, 12}) << "616110000001").bytes},
      {BarcodeKind::Ean13, "none", seq({0x1D, 0x6B, 0x43, 0})},
      {BarcodeKind::Code128, "R-042", (Seq{} << seq({0x1D, 0x6B, 0x49, 7}) << "{BR-042").bytes},
      {BarcodeKind::Code128, std::string(300, 'x'),
       (Seq{} << seq({0x1D, 0x6B, 0x49, 255}) << "{B" << std::string(253, 'x')).bytes},
      {BarcodeKind::Code128, "\xC3\xA9\xC3\xA8\t", (Seq{} << seq({0x1D, 0x6B, 0x49, 2}) << "{B").bytes},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escpos::barcode_bytes(c.kind, c.data), (Seq{} << head << c.body << seq({0x0A})).bytes) << c.data;
}

// The module size is clamped to 1 to 16. The store command's two length bytes, low byte first,
// count three fixed bytes plus the data, so "abc" gives 6.
TEST(EscPos, QrCodeHoldsItsModuleSizeAndTheDataLength) {
  const struct {
    std::uint8_t size;
    std::uint8_t sent;
  } sizes[] = {{0, 1}, {1, 1}, {6, 6}, {16, 16}, {20, 16}};
  for (const auto& s : sizes) {
    const Bytes want = (Seq{} << seq({0x1D, 0x28, 0x6B, 4, 0, 0x31, 0x41, 0x32, 0})
                              << seq({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x43, s.sent})
                              << seq({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x45, 0x31})
                              << seq({0x1D, 0x28, 0x6B, 6, 0, 0x31, 0x50, 0x30}) << "abc"
                              << seq({0x1D, 0x28, 0x6B, 3, 0, 0x31, 0x51, 0x30}))
                           .bytes;
    EXPECT_EQ(escpos::qr_bytes("abc", s.size), want) << int(s.size);
  }
  const Bytes long_one = escpos::qr_bytes(std::string(300, 'q'), 6);
  // The five commands cost 9 + 8 + 8 + 8 + 8 = 41 bytes around the data.
  ASSERT_EQ(long_one.size(), 341u);
  // The first three commands take 25 bytes and the fourth opens with 3 more, which puts its length
  // at 28 and 29.
  EXPECT_EQ(Bytes(long_one.begin() + 28, long_one.begin() + 30), seq({0x2F, 0x01}));  // 303
  // 65532 + 3 = 65535 is the largest length two bytes hold; one character more yields no bytes at
  // all.
  EXPECT_EQ(escpos::qr_bytes(std::string(65532, 'q'), 6).size(), 65532u + 41);
  EXPECT_TRUE(escpos::qr_bytes(std::string(65533, 'q'), 6).empty());
}

// The header fixes how many bytes the printer takes as image data. Too few would make it swallow
// the following commands, and surplus bytes would be read as commands or text, so the data is
// padded with zeros or cut to row bytes times height.
TEST(EscPos, RasterSendsExactlyTheRowsItAnnounces) {
  const struct {
    std::string name;
    Bitmap bitmap;
    Bytes want;
  } cases[] = {
      {"ten dots wide take two bytes a row", Bitmap{10, 2, {1, 2, 3, 4}},
       seq({0x1D, 0x76, 0x30, 0, 2, 0, 2, 0, 1, 2, 3, 4})},
      {"missing bytes print blank", Bitmap{16, 2, {0xFF}}, seq({0x1D, 0x76, 0x30, 0, 2, 0, 2, 0, 0xFF, 0, 0, 0})},
      {"surplus bytes are left out", Bitmap{8, 1, {7, 8, 9}}, seq({0x1D, 0x76, 0x30, 0, 1, 0, 1, 0, 7})},
      {"a height beyond 16 bits does not fit", Bitmap{8, 65536, {}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(escpos::raster_bytes(c.bitmap), c.want) << c.name;
  // 8 header bytes, then 300 rows of one byte, all of them padding.
  EXPECT_EQ(escpos::raster_bytes(Bitmap{8, 300, {}}).size(), 8u + 300);
}

// Times are halved, rounded down and clamped to 1 to 255: 50 ms gives 25 (0x19), 3 ms gives 1, 0
// ms still gives 1, and 600 ms would be 300 but is sent as 255.
TEST(EscPos, DrawerPulseTimesAreInUnitsOfTwoMilliseconds) {
  const struct {
    std::uint8_t pin;
    std::uint32_t on_ms;
    std::uint32_t off_ms;
    std::array<std::uint8_t, 5> want;
  } cases[] = {
      {0, 50, 500, {0x1B, 0x70, 0, 0x19, 0xFA}},
      {1, 0, 1, {0x1B, 0x70, 1, 1, 1}},
      {0, 3, 600, {0x1B, 0x70, 0, 1, 255}},
      {0, 510, 4294967295u, {0x1B, 0x70, 0, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(escpos::drawer_kick(c.pin, c.on_ms, c.off_ms), c.want) << c.on_ms;
}

}  // namespace

}  // namespace escpos_test
