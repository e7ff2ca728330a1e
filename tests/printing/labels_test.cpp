/*
 * Pins the exact commands the label renderers give in TSPL and ZPL, along with the parsing of
 * language names and the cleaning of label and price text. A list of labels goes through tspl() or
 * zpl(), which turn the rendered bytes into a string that is compared with a literal or searched
 * for a fragment. A changed position, font size or line end therefore fails here. Prices go in as
 * hundredths, so 45000 is expected as KES 450.00.
 */
#include "printing/labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace labels_test {

namespace {

using printing::LabelKind;
using printing::LabelLanguage;
using printing::LabelSize;
using printing::ShelfLabel;

// Width, height and gap in millimetres. The ZPL expectations use 8 dots a millimetre, so 50 by 30
// becomes ^PW400 and ^LL240.
constexpr LabelSize kSize{50, 30, 2};
// Expected once at the head of a TSPL job, before the first CLS, however many labels follow. Its
// numbers are those of kSize, so output for another size can't be compared with it.
constexpr std::string_view kTsplSetup = "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1\r\nCODEPAGE 1252\r\n";

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string tspl(const std::vector<ShelfLabel>& labels, LabelSize size = kSize) {
  return text_of(printing::render_tspl_labels(labels, size));
}
std::string zpl(const std::vector<ShelfLabel>& labels, LabelSize size = kSize) {
  return text_of(printing::render_zpl_labels(labels, size));
}

// The default barcode ends in a valid EAN-13 check digit: weighting 616110000001 by 1 and 3 in
// turn gives 13 + 3 * 3 = 22, and 8 completes the 30. The EAN13 expectations depend on this code.
ShelfLabel beef(LabelKind kind, std::optional<std::string> barcode = "6161100000018") {
  return ShelfLabel{"Beef steak", "kg", std::move(barcode), 45000, 1, kind};
}

// Matching neither folds case nor trims spaces, and an unknown name gives nullopt instead of
// falling back to a language.
TEST(LabelLanguage, OnlyTheExactLowerCaseNamesAreKnown) {
  EXPECT_EQ(printing::parse_label_language("tspl"), LabelLanguage::Tspl);
  EXPECT_EQ(printing::parse_label_language("zpl"), LabelLanguage::Zpl);
  for (std::string_view other : {"ZPL", "Tspl", " zpl", "zpl ", "", "epl"})
    EXPECT_EQ(printing::parse_label_language(other), std::nullopt) << other;
}

TEST(TsplLabels, EmptyListIsOnlyTheSetupLines) {
  EXPECT_EQ(tspl({}), kTsplSetup);
  // All three numbers differ from kSize, so a width, height or gap fixed in the renderer would
  // show.
  EXPECT_EQ(tspl({}, {80, 40, 3}), "SIZE 80 mm,40 mm\r\nGAP 3 mm,0 mm\r\nDIRECTION 1\r\nCODEPAGE 1252\r\n");
}

// ZPL states its width and height inside each ^XA to ^XZ block, so without labels there is nothing
// to send, unlike the TSPL setup lines.
TEST(ZplLabels, EmptyListIsEmpty) { EXPECT_EQ(zpl({}), ""); }

TEST(TsplLabels, ShelfAndItemLabelsOfAnItemSoldByTheKilogram) {
  // The shelf label doubles the price text (2,2) and adds the unit, which pushes the barcode down
  // to 120; the item label keeps the price at 1,1 and its barcode at 92.
  EXPECT_EQ(tspl({beef(LabelKind::Shelf), beef(LabelKind::Item)}),
            std::string(kTsplSetup) +
                "CLS\r\n"
                "TEXT 16,12,\"3\",0,1,1,\"Beef steak\"\r\n"
                "TEXT 16,52,\"3\",0,2,2,\"KES 450.00 / kg\"\r\n"
                "BARCODE 16,120,\"EAN13\",60,1,0,2,2,\"6161100000018\"\r\n"
                "PRINT 1,1\r\n"
                "CLS\r\n"
                "TEXT 16,12,\"3\",0,1,1,\"Beef steak\"\r\n"
                "TEXT 16,52,\"3\",0,1,1,\"KES 450.00\"\r\n"
                "BARCODE 16,92,\"EAN13\",60,1,0,2,2,\"6161100000018\"\r\n"
                "PRINT 1,1\r\n");
}

TEST(ZplLabels, ShelfAndItemLabelsOfAnItemSoldByTheKilogram) {
  // The barcode row follows the price height: 48 + 56 + 12 = 116 on the shelf label, 48 + 32 + 12
  // = 92 on the item label. ^BE gets only the first 12 digits because the printer works out the
  // check digit itself, while TSPL is given all 13.
  EXPECT_EQ(zpl({beef(LabelKind::Shelf), beef(LabelKind::Item)}),
            "^XA^CI28^PW400^LL240"
            "^FO16,12^A0N,28,28^FDBeef steak^FS"
            "^FO16,48^A0N,56,56^FDKES 450.00 / kg^FS"
            "^FO16,116^BY2^BEN,60,Y,N^FD616110000001^FS"
            "^PQ1,0,1,Y^XZ\n"
            "^XA^CI28^PW400^LL240"
            "^FO16,12^A0N,28,28^FDBeef steak^FS"
            "^FO16,48^A0N,32,32^FDKES 450.00^FS"
            "^FO16,92^BY2^BEN,60,Y,N^FD616110000001^FS"
            "^PQ1,0,1,Y^XZ\n");
}

// Thirteen digits with a valid check digit become EAN-13; 12 digits, or 13 characters with a
// letter among them, fall back to Code 128. There the command characters ^, ~ and " are dropped,
// and a code of 50 characters is cut to 48.
TEST(Labels, BarcodeTypeFollowsTheCode) {
  const struct {
    std::string barcode;
    std::string tspl_line;
    std::string zpl_field;
  } cases[] = {
      {"6161100000018", "BARCODE 16,120,\"EAN13\",60,1,0,2,2,\"6161100000018\"\r\n",
       "^FO16,116^BY2^BEN,60,Y,N^FD616110000001^FS"},
      {"616110000001", "BARCODE 16,120,\"128\",60,1,0,2,2,\"616110000001\"\r\n",
       "^FO16,116^BY2^BCN,60,Y,N,N^FD616110000001^FS"},
      {"61611000000A8", "BARCODE 16,120,\"128\",60,1,0,2,2,\"61611000000A8\"\r\n",
       "^FO16,116^BY2^BCN,60,Y,N,N^FD61611000000A8^FS"},
      {"AB^C~D\"E", "BARCODE 16,120,\"128\",60,1,0,2,2,\"ABCDE\"\r\n", "^FO16,116^BY2^BCN,60,Y,N,N^FDABCDE^FS"},
      {std::string(50, '7'), "BARCODE 16,120,\"128\",60,1,0,2,2,\"" + std::string(48, '7') + "\"\r\n",
       "^FO16,116^BY2^BCN,60,Y,N,N^FD" + std::string(48, '7') + "^FS"},
  };
  for (const auto& c : cases) {
    const ShelfLabel label = beef(LabelKind::Shelf, c.barcode);
    EXPECT_EQ(tspl({label}), std::string(kTsplSetup) +
                                 "CLS\r\nTEXT 16,12,\"3\",0,1,1,\"Beef steak\"\r\n"
                                 "TEXT 16,52,\"3\",0,2,2,\"KES 450.00 / kg\"\r\n" +
                                 c.tspl_line + "PRINT 1,1\r\n")
        << c.barcode;
    EXPECT_EQ(zpl({label}), "^XA^CI28^PW400^LL240^FO16,12^A0N,28,28^FDBeef steak^FS"
                            "^FO16,48^A0N,56,56^FDKES 450.00 / kg^FS" +
                                c.zpl_field + "^PQ1,0,1,Y^XZ\n")
        << c.barcode;
  }
}

// Zero copies still print one label. A missing barcode leaves out the whole barcode command, and a
// missing unit leaves out the " / " even on a shelf label.
TEST(Labels, LabelWithoutBarcodeOrUnitAndItsCopies) {
  const struct {
    std::uint32_t copies;
    std::string print_line;
    std::string quantity;
  } cases[] = {
      {0, "PRINT 1,1\r\n", "^PQ1,0,1,Y^XZ\n"},
      {1, "PRINT 1,1\r\n", "^PQ1,0,1,Y^XZ\n"},
      {12, "PRINT 1,12\r\n", "^PQ12,0,1,Y^XZ\n"},
  };
  for (const auto& c : cases) {
    const ShelfLabel label{"Soap", std::nullopt, std::nullopt, 9950, c.copies, LabelKind::Shelf};
    EXPECT_EQ(tspl({label}), std::string(kTsplSetup) +
                                 "CLS\r\nTEXT 16,12,\"3\",0,1,1,\"Soap\"\r\nTEXT 16,52,\"3\",0,2,2,\"KES 99.50\"\r\n" +
                                 c.print_line)
        << c.copies;
    EXPECT_EQ(zpl({label}),
              "^XA^CI28^PW400^LL240^FO16,12^A0N,28,28^FDSoap^FS^FO16,48^A0N,56,56^FDKES 99.50^FS" + c.quantity)
        << c.copies;
  }
}

TEST(Labels, NamesAreCutToTheLabelWidthAfterDroppingCommandCharacters) {
  // 33 characters on a 50 mm TSPL label, 28 in ZPL; dropped characters do not count.
  const std::string name = "\"Ugali\" ^flour~ " + std::string(40, 'x');
  const std::string kept = "Ugali flour " + std::string(40, 'x');
  const ShelfLabel label{name, std::nullopt, std::nullopt, 100, 1, LabelKind::Item};
  // "Ugali flour " takes 12 of the 33 places, so 21 x's remain. The closing quote in the searched
  // text is what proves the cut, since a longer name would also contain the shorter one.
  EXPECT_NE(tspl({label}).find("TEXT 16,12,\"3\",0,1,1,\"" + kept.substr(0, 33) + "\"\r\n"), std::string::npos);
  // Here 12 + 16 x's make 28, and ^FS marks the end of the cut name.
  EXPECT_NE(zpl({label}).find("^FD" + kept.substr(0, 28) + "^FS"), std::string::npos);

  // 80 mm: 53 and 45 characters.
  const ShelfLabel wide{std::string(60, 'y'), std::nullopt, std::nullopt, 100, 1, LabelKind::Item};
  // The limits grow with the width: 400 and 640 dots give 33 and 53 at 12 dots a character, and 28
  // and 45 at 14, rounded down.
  EXPECT_NE(tspl({wide}, {80, 40, 2}).find("\"" + std::string(53, 'y') + "\""), std::string::npos);
  EXPECT_NE(zpl({wide}, {80, 40, 2}).find("^PW640^LL320^FO16,12^A0N,28,28^FD" + std::string(45, 'y') + "^FS"),
            std::string::npos);
}

TEST(Labels, TsplTextIsWindows1252AndZplTextStaysUtf8) {
  // "Café € – 日本"
  const ShelfLabel label{"Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC", std::nullopt, std::nullopt,
                         100, 1, LabelKind::Item};
  // Code page 1252 has single bytes for é (E9), € (80) and the en dash (96). The two Japanese
  // characters have none and become one question mark each, not one for each of their three bytes.
  EXPECT_NE(tspl({label}).find("TEXT 16,12,\"3\",0,1,1,\"Caf\xE9 \x80 \x96 ??\"\r\n"), std::string::npos);
  // ^CI28 selects UTF-8 in the printer, so the same name passes through unchanged.
  EXPECT_NE(zpl({label}).find("^FDCaf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC^FS"), std::string::npos);
}

TEST(Labels, RenderDispatchesOnTheLanguage) {
  const std::vector<ShelfLabel> labels{beef(LabelKind::Shelf)};
  EXPECT_EQ(printing::render_labels(LabelLanguage::Zpl, labels, kSize), printing::render_zpl_labels(labels, kSize));
  EXPECT_EQ(printing::render_labels(LabelLanguage::Tspl, labels, kSize), printing::render_tspl_labels(labels, kSize));
}

TEST(LabelText, DropsCommandAndControlCharactersAndKeepsTheLimit) {
  // The limit counts characters after the dropping, so "~~~abcdef" with limit 3 still gives "abc".
  // A byte that isn't valid UTF-8 becomes U+FFFD. Some literals are split because a \x escape
  // would otherwise swallow a following letter such as b or e as another hex digit.
  const struct {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"Milk 500ml", 40, "Milk 500ml"},
      {"a\"b^c~d", 40, "abcd"},
      {"tab\there\nline\x7F" "end", 40, "tabherelineend"},
      {"x\xC2\x85y\xC2\x9Fz\xC2\xA0w", 40, "xyz\xC2\xA0w"},  // C1 controls dropped, no-break space kept
      {"abcdef", 3, "abc"},
      {"~~~abcdef", 3, "abc"},
      {"abc", 0, ""},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},  // characters, not bytes
      {"a\xFF" "b", 40, "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(printing::label_text(c.text, c.limit), c.want) << c.text;
}

TEST(LabelPriceText, UnitOnlyOnShelfLabels) {
  EXPECT_EQ(printing::label_price_text(beef(LabelKind::Shelf)), "KES 450.00 / kg");
  EXPECT_EQ(printing::label_price_text(beef(LabelKind::Item)), "KES 450.00");
  // The kind alone doesn't add a unit: without one, a shelf price stands bare. The amount also
  // shows the grouping of thousands.
  EXPECT_EQ(printing::label_price_text({"Soap", std::nullopt, std::nullopt, 123456789, 1, LabelKind::Shelf}),
            "KES 1,234,567.89");
}

}  // namespace

}  // namespace labels_test
