#pragma once
// Printed layouts: a document is a list of blocks printed from top to bottom. The same JSON form is kept
// with a sale's receipt and sent to the web view's receipt preview.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/json_reader.hpp"

enum class Align { Left, Centre, Right };

enum class BarcodeKind { Code128, Ean13 };

// A 1-bit raster: rows from the top, each ceil(width_dots / 8) bytes, the leftmost dot in a byte's top
// bit, a set bit printed black. The byte count is not checked against the size; a missing byte is blank.
struct Bitmap {
  std::uint32_t width_dots = 0;
  std::uint32_t height_dots = 0;
  std::vector<std::uint8_t> rows;

  // Reads one bitmap (object or array of its three values) at the reader's place.
  static std::expected<Bitmap, json::Error> from_json(json::Reader& reader);

  bool operator==(const Bitmap&) const = default;
};

// The variants of a block, named Block::Text and so on. They stand outside Block so that their member
// initialisers are complete where the variant needs them.
namespace blocks {

struct Text {
  static constexpr std::string_view tag = "text";
  std::string content;
  Align align = Align::Left;
  bool bold = false;
  bool double_height = false;
  bool double_width = false;
  bool operator==(const Text&) const = default;
};
// `left` at the left edge, `right` at the right edge (a label and its amount), `indent` spaces before.
struct Columns {
  static constexpr std::string_view tag = "columns";
  std::string left;
  std::string right;
  bool bold = false;
  std::uint8_t indent = 0;
  bool operator==(const Columns&) const = default;
};
struct Divider {
  static constexpr std::string_view tag = "divider";
  bool operator==(const Divider&) const = default;
};
struct Qr {
  static constexpr std::string_view tag = "qr";
  std::string data;
  std::uint8_t size = 0;  // module size in printer dots
  bool operator==(const Qr&) const = default;
};
struct Barcode {
  static constexpr std::string_view tag = "barcode";
  BarcodeKind kind = BarcodeKind::Code128;
  std::string data;
  bool operator==(const Barcode&) const = default;
};
struct Image {
  static constexpr std::string_view tag = "image";
  Bitmap bitmap;
  bool operator==(const Image&) const = default;
};
struct Feed {
  static constexpr std::string_view tag = "feed";
  std::uint8_t lines = 0;
  bool operator==(const Feed&) const = default;
};
struct Cut {
  static constexpr std::string_view tag = "cut";
  bool partial = false;  // a full cut when false
  bool operator==(const Cut&) const = default;
};

}  // namespace blocks

struct Block {
  using Text = blocks::Text;
  using Columns = blocks::Columns;
  using Divider = blocks::Divider;
  using Qr = blocks::Qr;
  using Barcode = blocks::Barcode;
  using Image = blocks::Image;
  using Feed = blocks::Feed;
  using Cut = blocks::Cut;

  std::variant<Text, Columns, Divider, Qr, Barcode, Image, Feed, Cut> block;

  // Reads one block at the reader's place, which is left after it; a stored layout is an array read
  // one element at a time.
  static std::expected<Block, json::Error> from_json(json::Reader& reader);
  // The same from a parsed value: no positions, the last of a repeated key counts.
  static std::expected<Block, json::Error> from_json(const nlohmann::json& value);
  // Reads the value of the "block" key: the index of the variant it names.
  static std::expected<std::size_t, json::Error> read_tag(json::Reader& reader);
  // Compact: "block" first, then the fields in declared order; a columns `indent` of 0 is left out.
  std::string to_json() const;

  bool operator==(const Block&) const = default;
};

namespace returns_ops {
// The bold closing row of a return or deposit-refund slip: "REFUND KES" and the amount.
Block refund_total_row(std::string amount);
Block amount_row(std::string label, std::string value);
}  // namespace returns_ops

namespace deposit_ops {
// "Paid back in" and how: "Cash" or "M-Pesa".
Block paid_back_in_row(std::string method);
}  // namespace deposit_ops
