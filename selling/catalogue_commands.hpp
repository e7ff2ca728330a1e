#pragma once
// The read-only operations behind the sale screen's catalogue: type-ahead search, a scanned code, telling
// a scanner's burst of keys from typing, and the quick-key grid. Each answer has its JSON form.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/quick_key_views.hpp"
#include "core/till_gate.hpp"
#include "devices/scanner_keys.hpp"
#include "records/catalogue_view_records.hpp"
#include "records/record_json.hpp"
#include "selling/resolve_code.hpp"

namespace catalogue_ops {

// Search hits as the sale screen lists them (the same entry as the item grid).
using SearchHitView = CatalogueListItem;

// The quick-key grid of the till (the stored layout is ::QuickKeyLayout). Without any layout: no uuid, empty name, 5 columns, no pages, no keys.
struct QuickKeyLayout {
  std::optional<std::string> layout_uuid;
  std::string name;
  std::int64_t columns = 5;
  std::int64_t pages = 0;  // the largest page number of the keys
  std::vector<QuickKeyView> keys;

  // Compact, members in field order.
  std::string to_json() const;

  bool operator==(const QuickKeyLayout&) const = default;
};

// {"kind":"scan","code":...}, {"kind":"typed","text":...,"submitted":...} or {"kind":"empty"}.
std::string classification_json(const devices::ClassifiedInput& input);

// The limit is held to 1..200. Each hit carries its stock on hand when the till holds a stock row for it.
std::expected<std::vector<SearchHitView>, errors::PosError> search_catalogue(till::Till& till,
                                                                             std::string_view query,
                                                                             std::uint32_t limit);
std::string search_hits_json(const std::vector<SearchHitView>& hits);

std::expected<CodeLookup, errors::PosError> lookup_code(till::Till& till, std::string_view scanned);

// Uses the device's scanner settings; before enrolment, or while the device is being replaced, the
// defaults (6 characters, 30 ms, Enter).
std::expected<devices::ClassifiedInput, errors::PosError> classify_input(till::Till& till,
                                                                         std::span<const devices::KeyEvent> keys);

// The named layout, or the one chosen for the device's branch.
std::expected<QuickKeyLayout, errors::PosError> quick_keys(till::Till& till,
                                                         const std::optional<std::string>& layout_uuid);

}  // namespace catalogue_ops

template <>
struct json::Table<catalogue_ops::QuickKeyView> {
  static constexpr std::string_view name = "struct QuickKeyView";
  static constexpr auto fields = std::tuple{
      json::field("key_uuid", &catalogue_ops::QuickKeyView::uuid),
      json::field("page", &catalogue_ops::QuickKeyView::page),
      json::field("position", &catalogue_ops::QuickKeyView::position),
      json::field("label", &catalogue_ops::QuickKeyView::label),
      json::field("colour", &catalogue_ops::QuickKeyView::colour),
      json::field("item_uuid", &catalogue_ops::QuickKeyView::item_uuid),
      json::field("variant_uuid", &catalogue_ops::QuickKeyView::variant_uuid),
      json::field("item_unit_uuid", &catalogue_ops::QuickKeyView::item_unit_uuid),
      json::field("category_uuid", &catalogue_ops::QuickKeyView::category_uuid),
      json::field("price_cents", &catalogue_ops::QuickKeyView::price_cents),
      json::field("is_available", &catalogue_ops::QuickKeyView::is_active),
      json::field("age_restricted", &catalogue_ops::QuickKeyView::age_restricted),
      json::field_as<json::PackageItemsCodec>("package_items", &catalogue_ops::QuickKeyView::package_items),
  };
};

template <>
struct json::Table<catalogue_ops::QuickKeyLayout> {
  static constexpr std::string_view name = "struct QuickKeyLayout";
  static constexpr auto fields = std::tuple{
      json::field("layout_uuid", &catalogue_ops::QuickKeyLayout::layout_uuid),
      json::field("name", &catalogue_ops::QuickKeyLayout::name),
      json::field("columns", &catalogue_ops::QuickKeyLayout::columns),
      json::field("pages", &catalogue_ops::QuickKeyLayout::pages),
      json::field("keys", &catalogue_ops::QuickKeyLayout::keys),
  };
};
