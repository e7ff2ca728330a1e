/*
 * Turns a batch of label requests into one print job for the default label printer. After the
 * session check, a single write transaction finds the printer, resolves each request to a label,
 * renders all the labels into one payload and queues it. The print worker is woken once that
 * transaction has succeeded, and the sending itself happens there.
 */
#include "selling/print_labels.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "db/catalogue_items.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/resolve_code.hpp"

namespace printing_ops {
namespace {

using errors::PosError;
namespace kinds = errors::kinds;

// The stored barcode of a row; a NULL, a missing row or a failed read all give none.
std::optional<std::string> stored_barcode(db::Connection& conn, std::string_view sql, std::string_view uuid) {
  auto stmt = conn.prepare(sql);
  // A failure here costs the label its barcode only; the rest of the batch goes on.
  if (!stmt || !stmt->bind(1, uuid)) return std::nullopt;
  auto found = stmt->step();
  std::optional<std::string> barcode;
  if (found && *found && !stmt->is_null(0)) barcode = stmt->text(0);
  return barcode;
}

// Each missing measure gets its own default, so a printer with only a width of 40 stored gives 40
// by 30 mm with a gap of 2 mm.
printing::LabelSize label_size(const PrinterConfig& printer) {
  const auto mm = [](const std::optional<std::int64_t>& value, std::uint32_t unset) {
    return value ? static_cast<std::uint32_t>(*value) : unset;
  };
  return {mm(printer.label_width_mm, 50), mm(printer.label_height_mm, 30), mm(printer.label_gap_mm, 2)};
}

std::expected<void, PosError> queue_labels(db::Connection& conn, std::span<const LabelRequest> requests) {
  VORLEK_TRY_AS(const auto printer, repo::printers::default_for_role(conn, "label"), errors::from_db);
  if (!printer) return std::unexpected(PosError(kinds::NoPrinter{"label"}));
  // A stored language the parser does not know gives Tspl, not an error.
  const printing::LabelLanguage language =
      printing::parse_label_language(printer->label_language.value_or("")).value_or(printing::LabelLanguage::Tspl);

  std::vector<printing::ShelfLabel> labels;
  labels.reserve(requests.size());
  for (const LabelRequest& request : requests) {
    // The first request that cannot be resolved returns before the enqueue below, so a batch is
    // never queued in part.
    VORLEK_TRY(printing::ShelfLabel label, resolve_label(conn, request));
    labels.push_back(std::move(label));
  }
  const std::vector<std::uint8_t> payload = printing::render_labels(language, labels, label_size(*printer));
  // The whole batch shares one job uuid, so a later retry or move applies to all its labels
  // together.
  VORLEK_TRY_VOID_AS(repo::print_jobs::enqueue(conn, ids::new_uuid(), "label", std::nullopt, printer->id, payload,
                                               time_util::now_ms()),
                     errors::from_db);
  return {};
}

}  // namespace

std::expected<printing::ShelfLabel, PosError> resolve_label(db::Connection& conn, const LabelRequest& request) {
  VORLEK_TRY_AS(const std::optional<CatalogueItem> item, repo::catalogue::load_item(conn, request.item_uuid),
                errors::from_db);
  if (!item) return std::unexpected(PosError(kinds::LabelItemNotFound{request.item_uuid}));
  // A variant or unit the item does not have becomes null and is then treated as not asked for,
  // which leaves the label of the item itself.
  const CatalogueVariant* variant = request.variant_uuid ? item->variant(*request.variant_uuid) : nullptr;
  const ItemUnit* unit = request.item_unit_uuid ? item->unit(*request.item_unit_uuid) : nullptr;

  printing::ShelfLabel label;
  // The uuids passed on are those found on the item, not the raw ones of the request, so name and
  // price are asked for with the same unit and variant that choose the barcode below.
  std::tie(label.name, label.price_cents) = catalogue_ops::name_and_price(
      *item, variant ? std::optional(variant->uuid) : std::nullopt, unit ? std::optional(unit->uuid) : std::nullopt);
  // When a request names both, the unit's barcode wins over the variant's. There is no fallback
  // between the three: a unit without a barcode gives a label without one, even if the item has
  // its own.
  if (unit)
    label.barcode = stored_barcode(conn, "SELECT barcode FROM catalogue_item_units WHERE uuid = ?1", unit->uuid);
  else if (variant)
    label.barcode = stored_barcode(conn, "SELECT barcode FROM catalogue_variants WHERE uuid = ?1", variant->uuid);
  else
    label.barcode = stored_barcode(conn, "SELECT barcode FROM catalogue_items WHERE uuid = ?1", item->uuid);
  // A variant does not affect the symbol; without a unit it is the item's stock unit, and without
  // that it stays unset.
  if (unit)
    label.unit_symbol = unit->unit.symbol;
  else if (item->stock_unit)
    label.unit_symbol = item->stock_unit->symbol;
  label.copies = std::max<std::uint32_t>(request.copies, 1);
  label.kind = request.kind;
  return label;
}

std::expected<void, PosError> print_labels(till::Till& till, const auth::Session& session,
                                           std::span<const LabelRequest> requests) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY_VOID(auth_ops::require_session(till, device->db, session));
  // Prices are read in the same transaction that queues the job, so the payload matches the
  // catalogue as it stood at that moment.
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) { return queue_labels(conn, requests); }));
  till.print_wake.notify();
  return {};
}

}  // namespace printing_ops
