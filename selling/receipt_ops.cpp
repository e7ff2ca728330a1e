/*
 * Shows a sale's receipt and queues copies of it. Both operations check the session first and then
 * resolve the sale key inside their database callback. Viewing prefers the receipt stored with the
 * sale and otherwise lays one out from the sale and the default receipt printer. A reprint writes
 * the print job and its audit trail in one write, and wakes the print worker only afterwards.
 */
#include "selling/receipt_ops.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/audit.hpp"
#include "db/json_error_text.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "db/sale_receipts.hpp"
#include "db/sales.hpp"
#include "printing/receipt.hpp"
#include "records/block_list.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "till/receipt_printing.hpp"

namespace printing_ops {

namespace {

using errors::from_db;
using errors::PosError;
namespace kinds = errors::kinds;

// Turns a lookup that found nothing into SaleNotFound, so callers hold a real sale once this
// succeeds.
std::expected<SaleRecord, PosError> sale_by_key(db::Connection& conn, std::string_view key) {
  VORLEK_TRY_AS(auto sale, repo::sales::load_sale(conn, key), from_db);
  if (!sale) return std::unexpected(PosError(kinds::SaleNotFound{}));
  return std::move(*sale);
}

// A stored width that no printer could have had reads as the common 80 mm one.
std::uint32_t stored_width(std::int64_t width) {
  // Zero is kept. Values such as -1 or 4294967296 do not fit the unsigned 32-bit field and become
  // 48.
  return width < 0 || width > 0xffff'ffffLL ? 48 : static_cast<std::uint32_t>(width);
}

// The voided flag comes from the sale as it stands now, even when the blocks come from a stored
// receipt. A stored receipt answers on its own; the printer settings and the print jobs are
// consulted only when there is none.
std::expected<SaleReceiptView, PosError> receipt_view(db::Connection& conn, const SaleRecord& sale) {
  SaleReceiptView view;
  view.voided = sale.header.status == SaleStatus::Voided;
  VORLEK_TRY_AS(const auto stored, repo::sales::load_receipt(conn, sale.header.uuid), from_db);
  if (stored) {
    auto blocks = block_list::from_json(stored->blocks);
    if (!blocks) return std::unexpected(from_db(repo::json_error_text(blocks.error())));
    view.blocks = std::move(*blocks);
    view.characters_per_line = stored_width(stored->characters_per_line);
    view.supports_qr = stored->supports_qr;
    view.printed_on_paper = stored->printed_on_paper;
    return view;
  }
  // Laid out as an original, so there is no copy time to give and 0 is passed.
  VORLEK_TRY(const ReceiptDoc doc, receipt_doc(conn, sale, false, 0));
  view.blocks = receipt::receipt_blocks(doc);
  VORLEK_TRY_AS(const auto printer, repo::printers::default_for_role(conn, "receipt"), from_db);
  if (printer) {
    // The lower bound of 16 matches the least that printer_fault accepts, and the upper bound
    // keeps the cast from wrapping: a row holding 5 gives 16. Without a default printer the view
    // keeps its own defaults of 48 characters and QR support.
    view.characters_per_line =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(printer->characters_per_line, 16, 0xffff'ffffLL));
    view.supports_qr = printer->supports_qr;
  }
  VORLEK_TRY_AS(const std::int64_t printed, repo::print_jobs::printed_count(conn, sale.header.uuid), from_db);
  view.printed_on_paper = printed > 0;
  return view;
}

}  // namespace

std::string SaleReceiptView::to_json_text() const {
  // Written by hand: the blocks keep their own key order, which a JSON value would sort.
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return "{\"blocks\":" + block_list::to_json(blocks) + ",\"characters_per_line\":" +
         std::to_string(characters_per_line) + ",\"supports_qr\":" + flag(supports_qr) +
         ",\"printed_on_paper\":" + flag(printed_on_paper) + ",\"voided\":" + flag(voided) + "}";
}

std::expected<std::optional<std::string>, PosError> reprint(till::Till& till, const auth::Session& session,
                                                            const std::string& sale_key) {
  VORLEK_TRY(const auto device, till.opened_ready());
  ::database::Database& db = device->database();
  VORLEK_TRY(const auth::Session live, auth_ops::require_session(till, db, session));
  // The copy, the local audit entry and the audit record from write_audit share one write, and an
  // error in one of them ends the callback with that error. The staff member named is the one of
  // the checked session, not of the session passed in.
  VORLEK_TRY(auto job_uuid, db.write([&](db::Connection& conn) -> std::expected<std::optional<std::string>, PosError> {
    VORLEK_TRY(const SaleRecord sale, sale_by_key(conn, sale_key));
    VORLEK_TRY(QueuedPrint queued, print_sale_receipt(conn, sale, true, time_util::now_ms(), false));
    const nlohmann::json detail = nlohmann::json::object();
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, db::AuditEntry::make("receipt_reprinted", live.staff_uuid,
                                                                        std::nullopt, sale.header.uuid, detail)),
                       from_db);
    VORLEK_TRY_VOID(selling::write_audit(conn, live.staff_uuid, "receipt_reprinted", sale.header.uuid, detail));
    return std::move(queued.job_uuid);
  }));
  // Comes after the write, so that the woken worker can find the new job.
  till.print_wake.notify();
  return job_uuid;
}

std::expected<SaleReceiptView, PosError> sale_receipt(till::Till& till, const auth::Session& session,
                                                      const std::string& sale_key) {
  VORLEK_TRY(const auto device, till.opened());
  ::database::Database& db = device->database();
  VORLEK_TRY_VOID(auth_ops::require_session(till, db, session));
  return db.read([&](db::Connection& conn) -> std::expected<SaleReceiptView, PosError> {
    VORLEK_TRY(const SaleRecord sale, sale_by_key(conn, utf8::trim(sale_key)));
    return receipt_view(conn, sale);
  });
}

}  // namespace printing_ops
