/*
 * Describes the printed blocks and their enums in tables that the json templates use for both
 * reading and writing, then defines the Block and Bitmap functions as thin calls on them. A few
 * builders at the end make ready rows for refund slips. The tables must stay above those
 * functions, because a specialisation has to be declared before the first use that would
 * instantiate it.
 */
#include "records/blocks.hpp"

#include <utility>

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

template <>
struct json::EnumTexts<Align> {
  static constexpr std::string_view name = "Align";
  // The texts follow the enumerators' order, so position 1 is Centre and "centre"; a new alignment
  // needs its text at the matching place.
  static constexpr std::array<std::string_view, 3> texts{"left", "centre", "right"};
};

template <>
struct json::EnumTexts<BarcodeKind> {
  static constexpr std::string_view name = "BarcodeKind";
  // Same pairing by position: Code128 is 0, Ean13 is 1.
  static constexpr std::array<std::string_view, 2> texts{"code128", "ean13"};
};

template <>
struct json::Table<Bitmap> {
  static constexpr std::string_view name = "struct Bitmap";
  static constexpr auto fields = std::tuple{
      json::field("width_dots", &Bitmap::width_dots),
      json::field("height_dots", &Bitmap::height_dots),
      json::field("rows", &Bitmap::rows),
  };
};

template <>
struct json::Table<Block::Text> {
  static constexpr std::string_view name = "struct variant Block::Text";
  static constexpr auto fields = std::tuple{
      json::field("content", &Block::Text::content),
      json::field("align", &Block::Text::align),
      json::field("bold", &Block::Text::bold),
      json::field("double_height", &Block::Text::double_height),
      json::field("double_width", &Block::Text::double_width),
  };
};

template <>
struct json::Table<Block::Columns> {
  static constexpr std::string_view name = "struct variant Block::Columns";
  // A row with indent 0 gives {"block":"columns","left":"Tea","right":"120","bold":false}; an
  // indent of 2 adds "indent":2 at the end.
  static constexpr auto fields = std::tuple{
      json::field("left", &Block::Columns::left),
      json::field("right", &Block::Columns::right),
      json::field("bold", &Block::Columns::bold),
      json::field("indent", &Block::Columns::indent, json::unless_default),
  };
};

template <>
struct json::Table<Block::Qr> {
  static constexpr std::string_view name = "struct variant Block::Qr";
  static constexpr auto fields = std::tuple{
      json::field("data", &Block::Qr::data),
      json::field("size", &Block::Qr::size),
  };
};

template <>
struct json::Table<Block::Barcode> {
  static constexpr std::string_view name = "struct variant Block::Barcode";
  static constexpr auto fields = std::tuple{
      json::field("kind", &Block::Barcode::kind),
      json::field("data", &Block::Barcode::data),
  };
};

template <>
struct json::Table<Block::Image> {
  static constexpr std::string_view name = "struct variant Block::Image";
  static constexpr auto fields = std::tuple{json::field("bitmap", &Block::Image::bitmap)};
};

template <>
struct json::Table<Block::Feed> {
  static constexpr std::string_view name = "struct variant Block::Feed";
  static constexpr auto fields = std::tuple{json::field("lines", &Block::Feed::lines)};
};

template <>
struct json::Table<Block::Cut> {
  static constexpr std::string_view name = "struct variant Block::Cut";
  static constexpr auto fields = std::tuple{json::field("partial", &Block::Cut::partial)};
};

// Ties the variant to its tag key: the tag constant of the alternative held becomes the value of
// "block", so Feed with 3 lines is {"block":"feed","lines":3}. Divider has no table above because
// it has no fields.
template <>
struct json::Tagged<Block> {
  static constexpr std::string_view key = "block";
  static constexpr std::string_view name = "internally tagged enum Block";
  static constexpr auto member = &Block::block;
};

std::expected<Bitmap, json::Error> Bitmap::from_json(json::Reader& reader) { return json::read<Bitmap>(reader); }

std::expected<Block, json::Error> Block::from_json(json::Reader& reader) { return json::read<Block>(reader); }

std::expected<Block, json::Error> Block::from_json(const nlohmann::json& value) {
  return json::from_value<Block>(value);
}

// The index follows the order of the alternatives in Block's variant: "text" is 0, "divider" 2 and
// "cut" 7. Reordering the variant changes these numbers for callers.
std::expected<std::size_t, json::Error> Block::read_tag(json::Reader& reader) { return json::read_tag<Block>(reader); }

std::string Block::to_json() const { return json::to_text(*this); }

namespace {

// Shared by the row builders below; the fixed indent of 0 keeps that key out of their JSON.
Block columns(std::string left, std::string right, bool bold) {
  return Block{Block::Columns{std::move(left), std::move(right), bold, 0}};
}

}  // namespace

namespace returns_ops {

Block refund_total_row(std::string amount) { return columns("REFUND KES", std::move(amount), true); }

// Not bold, unlike the closing refund row, so the total stands out beneath such rows.
Block amount_row(std::string label, std::string value) { return columns(std::move(label), std::move(value), false); }

}  // namespace returns_ops

namespace deposit_ops {

Block paid_back_in_row(std::string method) { return columns("Paid back in", std::move(method), false); }

}  // namespace deposit_ops
