/*
 * Keeps the till's printer rows, doing the database work of each operation in one read or write
 * callback. A save checks the printer as given, then normalises it, and only then starts its
 * write, so a refused printer never reaches the database. Listing needs only an opened till;
 * saving and removing go through opened_ready().
 */
#include "selling/printer_settings.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "db/printers.hpp"
#include "printing/escpos.hpp"
#include "records/ids.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

namespace printing_ops {

namespace {

using errors::PosError;
namespace kinds = errors::kinds;

PrinterConfig normalised(const PrinterConfig& given) {
  PrinterConfig p = given;
  if (p.id.empty()) p.id = ids::new_uuid();
  p.address = std::string(utf8::trim(given.address));
  // Whatever does not parse as Cp437 is stored as cp858, which is why printer_fault has no check
  // of the code page.
  p.code_page = escpos::parse_code_page(given.code_page) == printing::CodePage::Cp437 ? "cp437" : "cp858";
  return p;
}

}  // namespace

// The order of the checks decides which fault is reported when several apply. The answers are
// string literals, so they may outlive `p`.
std::optional<std::string_view> printer_fault(const PrinterConfig& p) {
  if (p.paper_width_mm != 58 && p.paper_width_mm != 80) return "paper width must be 58 or 80 mm";
  if (p.characters_per_line < 16 || p.characters_per_line > 64) return "characters per line must be between 16 and 64";
  if (p.role != "receipt" && p.role != "label") return "role must be receipt or label";
  // A printer without a drawer pin passes.
  if (p.drawer_pin && *p.drawer_pin != 2 && *p.drawer_pin != 5) return "drawer pin must be 2 or 5";
  if (utf8::trim(p.address).empty()) return "address is empty";
  if (p.role == "label" && (!p.label_language || (*p.label_language != "tspl" && *p.label_language != "zpl")))
    return "label printers need tspl or zpl";
  return std::nullopt;
}

std::expected<std::vector<PrinterConfig>, PosError> list_printers(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::vector<PrinterConfig>, PosError> {
    VORLEK_TRY_AS(auto printers, repo::printers::list(conn), errors::from_db);
    return printers;
  });
}

std::expected<PrinterConfig, PosError> save_printer(till::Till& till, const PrinterConfig& printer) {
  VORLEK_TRY(auto device, till.opened_ready());
  if (auto fault = printer_fault(printer)) return std::unexpected(PosError(kinds::PrinterInvalid{std::string(*fault)}));
  const PrinterConfig row = normalised(printer);
  return device->db.write([&](db::Connection& conn) -> std::expected<PrinterConfig, PosError> {
    VORLEK_TRY_VOID_AS(repo::printers::save(conn, row), errors::from_db);
    // Read back in the same write, so the caller gets the row as the database now holds it and not
    // the copy built here.
    VORLEK_TRY_AS(auto stored, repo::printers::by_id(conn, row.id), errors::from_db);
    if (!stored) return std::unexpected(PosError(kinds::PrinterNotFound{}));
    return std::move(*stored);
  });
}

std::expected<void, PosError> remove_printer(till::Till& till, std::string_view printer_id) {
  VORLEK_TRY(auto device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    // Whether a row went is not asked: an unknown id is no error.
    VORLEK_TRY_VOID_AS(repo::printers::remove(conn, printer_id), errors::from_db);
    return {};
  });
}

}  // namespace printing_ops
