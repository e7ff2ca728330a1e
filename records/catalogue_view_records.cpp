/*
 * Bridges package item lists between the json codecs and PackageItem's own JSON functions.
 */
#include "records/catalogue_view_records.hpp"

#include <utility>

namespace json {

Result PackageItemsCodec::read_text(Reader& reader, std::vector<PackageItem>& out) {
  Value value;
  if (auto ok = Codec<Value>::read_text(reader, value); !ok) return ok;
  // The check runs on the parsed value, so its message is wrapped again by the reader. The list is
  // assigned only after success.
  auto items = PackageItem::from_json(value);
  if (!items) return std::unexpected(reader.error(items.error().message));
  out = std::move(*items);
  return {};
}

Result PackageItemsCodec::read_value(const Value& value, std::vector<PackageItem>& out) {
  auto items = PackageItem::from_json(value);
  if (!items) return std::unexpected(std::move(items.error()));
  out = std::move(*items);
  return {};
}

void PackageItemsCodec::write_text(std::string& out, const std::vector<PackageItem>& items) {
  out += PackageItem::to_json_text(items);
}

Value PackageItemsCodec::to_value(const std::vector<PackageItem>& items) {
  // Parsing the written text back keeps both output forms the same.
  return Value::parse(PackageItem::to_json_text(items));
}

}  // namespace json
