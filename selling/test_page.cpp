/*
 * Builds a sample label or page as printer bytes and queues it as a print job, looking the printer
 * up in the same database write. A printer whose role is "label" gets the label; a printer with
 * any other role gets the page. The print wake is notified only once that write has succeeded, so
 * a failed lookup or enqueue wakes nothing.
 */
#include "selling/test_page.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/db_errors.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "printing/escpos.hpp"
#include "printing/labels.hpp"
#include "printing/reports.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "till/printing_ops.hpp"

namespace printing_ops {

namespace {

using errors::from_db;
using errors::PosError;

// A saved size is clamped before the narrowing cast, so -5 becomes 0 instead of wrapping to
// 4294967291. A saved 0 stays 0; the fallback is for a missing value only.
std::uint32_t millimetres(const std::optional<std::int64_t>& saved, std::uint32_t otherwise) {
  if (!saved) return otherwise;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*saved, 0, 0xffff'ffffLL));
}

std::vector<std::uint8_t> test_label(const PrinterConfig& printer) {
  printing::ShelfLabel label;
  label.name = "Test label";
  label.barcode = "6161100000018";  // a valid EAN-13: checking printers print no barcode with a wrong digit
  label.price_cents = 12345;
  label.copies = 1;
  label.kind = printing::LabelKind::Item;
  const printing::LabelSize size{millimetres(printer.label_width_mm, 50), millimetres(printer.label_height_mm, 30),
                                 millimetres(printer.label_gap_mm, 2)};
  // A missing language and one the parser gives no result for both end as nullopt, so both print
  // as Tspl.
  const auto language = printer.label_language ? printing::parse_label_language(*printer.label_language) : std::nullopt;
  return printing::render_labels(language.value_or(printing::LabelLanguage::Tspl), std::array{label}, size);
}

std::vector<std::uint8_t> test_page(const PrinterConfig& printer) {
  // A negative line width would turn into a huge size_t, so it is raised to 0 before the cast.
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(printer.characters_per_line, 0));
  return escpos::render(reports::test_page_blocks(printer.name, width, printer.supports_qr), layout_options(printer));
}

}  // namespace

std::expected<void, PosError> print_test_page(till::Till& till, const std::string& printer_id) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY_VOID(device->database().write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_AS(const auto printer, repo::printers::by_id(conn, printer_id), from_db);
    if (!printer) return std::unexpected(PosError(errors::kinds::PrinterNotFound{}));
    const std::vector<std::uint8_t> payload = printer->role == "label" ? test_label(*printer) : test_page(*printer);
    VORLEK_TRY_VOID_AS(repo::print_jobs::enqueue(conn, ids::new_uuid(), "test", std::nullopt, printer->id, payload,
                                                 time_util::now_ms()),
                       from_db);
    return {};
  }));
  till.print_wake.notify();
  return {};
}

}  // namespace printing_ops
