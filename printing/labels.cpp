/*
 * Writes shelf labels and item stickers as printer commands in TSPL or ZPL. `render_labels` picks
 * the language; each renderer builds one command string and turns it into bytes at the end. Names,
 * prices and most barcodes pass through `label_text`, which drops the characters that would end an
 * argument or start a command. TSPL text is then converted to Windows-1252, while ZPL text stays
 * UTF-8. The label's kind sets the size of the price, and the barcode's position follows from
 * that.
 */
#include "printing/labels.hpp"

#include <algorithm>
#include <ranges>

#include "printing/print_texts.hpp"
#include "records/utf8_text.hpp"

namespace printing {
namespace {

constexpr std::size_t kPriceCharacters = 40;
constexpr std::size_t kBarcodeCharacters = 48;
constexpr std::uint64_t kDotsPerMm = 8;

// Looks at length and digits only; the check digit is not verified.
bool is_ean13(std::string_view code) {
  return code.size() == 13 && std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t copies(const ShelfLabel& label) { return std::max<std::uint32_t>(label.copies, 1); }

// Windows-1252 bytes 0x80 to 0x9F; 0 where the table has no character.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char cp1252(char32_t c) {
  // U+0080 to U+009F fall through to the table on purpose, since those bytes mean other characters
  // in Windows-1252. Code point 0 returns here, so it never matches the zeros that mark gaps in
  // the table. U+2013 is at index 22 and gives 0x96.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < std::size(kCp1252High); ++i)
    if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Valid UTF-8 (as label_text gives) to Windows-1252.
std::string to_cp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    const std::size_t length = d.length == 0 ? 1 : d.length;
    out += d.length == 0 ? '?' : cp1252(d.cp);
    text.remove_prefix(length);
  }
  return out;
}

// A quoted TSPL text argument.
std::string tspl_text(std::string_view text, std::size_t max_characters) {
  // Cleaning comes first: a double quote left in the text would close the argument early. U+FFFD,
  // which stands for a broken byte, is not in the code page and prints as "?".
  return '"' + to_cp1252(label_text(text, max_characters)) + '"';
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::optional<LabelLanguage> parse_label_language(std::string_view text) {
  if (text == "tspl") return LabelLanguage::Tspl;
  if (text == "zpl") return LabelLanguage::Zpl;
  return std::nullopt;
}

std::vector<std::uint8_t> render_labels(LabelLanguage language, std::span<const ShelfLabel> labels, LabelSize size) {
  return language == LabelLanguage::Zpl ? render_zpl_labels(labels, size) : render_tspl_labels(labels, size);
}

std::vector<std::uint8_t> render_tspl_labels(std::span<const ShelfLabel> labels, LabelSize size) {
  // The name's limit grows with the label: 50 mm is 400 dots, and 400 / 12 gives 33 characters.
  // The product is taken in 64 bits so that a large width cannot wrap.
  const std::size_t name_characters = static_cast<std::size_t>(std::uint64_t{size.width_mm} * kDotsPerMm / 12);
  std::string out;
  out += "SIZE " + std::to_string(size.width_mm) + " mm," + std::to_string(size.height_mm) + " mm\r\n";
  out += "GAP " + std::to_string(size.gap_mm) + " mm,0 mm\r\n";
  out += "DIRECTION 1\r\n";
  out += "CODEPAGE 1252\r\n";
  for (const ShelfLabel& label : labels) {
    const bool shelf = label.kind == LabelKind::Shelf;
    const char* scale = shelf ? "2" : "1";
    // Clears the printer's image buffer; without it the previous label would still be there under
    // this one.
    out += "CLS\r\n";
    out += "TEXT 16,12,\"3\",0,1,1," + tspl_text(label.name, name_characters) + "\r\n";
    // The price is twice as wide and high on a shelf label, which is why the barcode below starts
    // at 120 there and at 92 on an item.
    out += std::string("TEXT 16,52,\"3\",0,") + scale + ',' + scale + ',' +
           tspl_text(label_price_text(label), kPriceCharacters) + "\r\n";
    if (label.barcode) {
      const char* type = is_ean13(*label.barcode) ? "\"EAN13\"" : "\"128\"";
      out += std::string("BARCODE 16,") + (shelf ? "120," : "92,") + type + ",60,1,0,2,2," +
             tspl_text(*label.barcode, kBarcodeCharacters) + "\r\n";
    }
    // One set of n copies, so the printer repeats the label and the commands are sent once.
    out += "PRINT 1," + std::to_string(copies(label)) + "\r\n";
  }
  return bytes_of(out);
}

std::vector<std::uint8_t> render_zpl_labels(std::span<const ShelfLabel> labels, LabelSize size) {
  const std::size_t name_characters = static_cast<std::size_t>(std::uint64_t{size.width_mm} * 4 / 7);
  // Page setup belongs to each ZPL format, so it is built once here and repeated for every label.
  // 50 by 30 mm gives ^PW400 and ^LL240.
  const std::string page = "^XA^CI28^PW" + std::to_string(std::uint64_t{size.width_mm} * kDotsPerMm) + "^LL" +
                           std::to_string(std::uint64_t{size.height_mm} * kDotsPerMm);
  std::string out;
  for (const ShelfLabel& label : labels) {
    const int font = label.kind == LabelKind::Shelf ? 56 : 32;
    out += page;
    out += "^FO16,12^A0N,28,28^FD" + label_text(label.name, name_characters) + "^FS";
    out += "^FO16,48^A0N," + std::to_string(font) + ',' + std::to_string(font) + "^FD" +
           label_text(label_price_text(label), kPriceCharacters) + "^FS";
    if (label.barcode) {
      // Keeps the bars 12 dots below the price, which starts at 48 and is `font` dots high: a
      // shelf label gives 116, an item 92.
      out += "^FO16," + std::to_string(font + 60);
      // The printer adds the EAN-13 check digit itself.
      if (is_ean13(*label.barcode))
        out += "^BY2^BEN,60,Y,N^FD" + label.barcode->substr(0, 12) + "^FS";
      else
        out += "^BY2^BCN,60,Y,N,N^FD" + label_text(*label.barcode, kBarcodeCharacters) + "^FS";
    }
    out += "^PQ" + std::to_string(copies(label)) + ",0,1,Y^XZ\n";
  }
  return bytes_of(out);
}

std::string label_text(std::string_view text, std::size_t max_characters) {
  std::string out;
  std::size_t kept = 0;
  while (!text.empty() && kept < max_characters) {
    const utf8::Decoded d = utf8::decode(text);
    const char32_t c = d.length == 0 ? U'\uFFFD' : d.cp;
    text.remove_prefix(d.length == 0 ? 1 : d.length);
    // Dropped characters do not use up the limit: `A"B^C` with a limit of 3 gives "ABC". Control
    // characters include line breaks, which would end a TSPL command in the middle of its text.
    if (c == U'"' || c == U'^' || c == U'~' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    utf8::append(out, c);
    ++kept;
  }
  return out;
}

std::string label_price_text(const ShelfLabel& label) {
  std::string text = "KES " + format_amount(label.price_cents);
  // An item sticker leaves the unit out even when it is set.
  if (label.kind == LabelKind::Shelf && label.unit_symbol) text += " / " + *label.unit_symbol;
  return text;
}

}  // namespace printing
