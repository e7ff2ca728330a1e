/*
 * Runs catalogue queries on the till's database through one shared helper, which opens the device,
 * returns the failure if it cannot, and otherwise hands one reader connection to the query.
 * Search, code lookup and the quick-key grid go this way, so the reads within a request share a
 * connection. Telling scans from typing needs only the scanner settings and can go on without a
 * device. The JSON functions do no reading and work on finished answers.
 */
#include "selling/catalogue_commands.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/catalogue_quick_keys.hpp"
#include "db/catalogue_search.hpp"
#include "db/device_state.hpp"
#include "db/stock.hpp"
#include "records/try.hpp"

namespace catalogue_ops {

namespace {

using errors::PosError;

constexpr std::uint32_t kCatalogueSearchMaxHits = 200;

// The callback's own return type is used for the opening failure too, so it must be a
// std::expected whose error can be built from a PosError.
template <class F>
auto on_command_reader(till::Till& till, F&& reads) {
  using Result = std::invoke_result_t<F&, db::Connection&>;
  auto device = till.opened();
  if (!device) return Result(std::unexpected(std::move(device.error())));
  return (*device)->db.read(std::forward<F>(reads));
}

// A negative stored length is raised to 0 before the cast, since -1 as a std::size_t would become
// the largest possible length.
devices::ScannerSettings scanner_settings_of(const settings::Settings& s) {
  return devices::ScannerSettings{
      .min_length = static_cast<std::size_t>(std::max<std::int64_t>(s.scanner_min_length, 0)),
      .max_gap_ms = s.scanner_max_gap_ms,
      .suffix = s.scanner_suffix,
  };
}

}  // namespace

// Names and order come from the json::Table specialisations in the header, which also rename: a
// key's is_active is written as "is_available".
std::string QuickKeyLayout::to_json() const { return json::to_text(*this); }

std::string search_hits_json(const std::vector<SearchHitView>& hits) { return json::to_text(hits); }

// ordered_json keeps insertion order, so "kind" comes first; the plain json type would sort "code"
// ahead of it.
std::string classification_json(const devices::ClassifiedInput& input) {
  nlohmann::ordered_json out;
  if (const auto* scan = std::get_if<devices::Scan>(&input)) {
    out["kind"] = "scan";
    out["code"] = scan->code;
  } else if (const auto* typed = std::get_if<devices::Typed>(&input)) {
    out["kind"] = "typed";
    out["text"] = typed->text;
    out["submitted"] = typed->submitted;
  } else {
    out["kind"] = "empty";
  }
  return out.dump();
}

std::expected<std::vector<SearchHitView>, PosError> search_catalogue(till::Till& till, std::string_view query,
                                                                     std::uint32_t limit) {
  // A limit of 0 becomes 1 and 500 becomes 200.
  const std::uint32_t held = std::clamp<std::uint32_t>(limit, 1, kCatalogueSearchMaxHits);
  return on_command_reader(till, [&](db::Connection& conn) -> std::expected<std::vector<SearchHitView>, PosError> {
    VORLEK_TRY_AS(auto rows, repo::catalogue::search(conn, query, held), errors::from_db);
    std::vector<SearchHitView> hits;
    hits.reserve(rows.size());
    for (auto& row : rows) {
      // Must run before the uuids are moved into the hit below. One failed stock read fails the
      // whole search.
      VORLEK_TRY_AS(auto level, repo::stock::level(conn, row.item_uuid, row.variant_uuid), errors::from_db);
      // Stays empty when there is no stock row, which keeps "not known" apart from a count of 0.
      std::optional<pricing::Quantity> stock;
      if (level) stock = level->on_hand();
      const bool is_service = row.kind == "service";
      hits.push_back(SearchHitView{.item_uuid = std::move(row.item_uuid),
                                   .variant_uuid = std::move(row.variant_uuid),
                                   .name = std::move(row.name),
                                   .sku = std::move(row.sku),
                                   .barcode = std::move(row.barcode),
                                   .price_cents = row.price_cents,
                                   .category_name = std::move(row.category_name),
                                   .image_url = std::move(row.image_url),
                                   .unit_symbol = std::move(row.unit_symbol),
                                   .available_stock = stock,
                                   .tracks_stock = row.tracks_stock,
                                   .is_service = is_service,
                                   .age_restricted = row.age_restricted,
                                   .package_items = std::move(row.package_items)});
    }
    return hits;
  });
}

std::expected<CodeLookup, PosError> lookup_code(till::Till& till, std::string_view scanned) {
  return on_command_reader(till, [&](db::Connection& conn) { return resolve_code(conn, scanned); });
}

std::expected<devices::ClassifiedInput, PosError> classify_input(till::Till& till,
                                                                 std::span<const devices::KeyEvent> keys) {
  // These defaults stay in force when the device is not enrolled or its database is busy. Other
  // opening errors are returned, and so is a failure to load the settings of an open device.
  devices::ScannerSettings scanner;
  auto device = till.opened();
  if (device) {
    VORLEK_TRY(auto loaded, (*device)->db.settings());
    scanner = scanner_settings_of(loaded);
  } else if (!device.error().is<errors::kinds::NotEnrolled>() && !device.error().is<errors::kinds::DatabaseBusy>()) {
    return std::unexpected(std::move(device.error()));
  }
  return devices::assemble_scanned_code(keys, scanner);
}

std::expected<QuickKeyLayout, PosError> quick_keys(till::Till& till, const std::optional<std::string>& layout_uuid) {
  return on_command_reader(till, [&](db::Connection& conn) -> std::expected<QuickKeyLayout, PosError> {
    VORLEK_TRY_AS(auto state, repo::device_state::require(conn), errors::from_db);
    VORLEK_TRY_AS(auto stored, repo::catalogue::quick_key_layout(conn, layout_uuid, state.branch_uuid),
                  errors::from_db);
    QuickKeyLayout grid;
    if (!stored) return grid;
    // The largest of an empty range is undefined, hence the check. Keys on pages 1 and 4 give 4
    // pages, not 2. This has to come before the keys are moved out below.
    if (!stored->keys.empty())
      grid.pages = std::ranges::max(stored->keys, {}, &QuickKey::page).page;
    VORLEK_TRY(grid.keys, quick_key_views(conn, std::move(stored->keys)));
    grid.layout_uuid = std::move(stored->uuid);
    grid.name = std::move(stored->name);
    grid.columns = stored->columns;
    return grid;
  });
}

}  // namespace catalogue_ops
