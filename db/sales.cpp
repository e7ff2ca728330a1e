/*
 * Writes a whole sale over five tables and reads it back as one record, and later marks it voided
 * or synced in place. Inserts pair an SQL text with a binder that gives its values in the same
 * order; reads go by column name, through one row function per table. Statuses, payment methods
 * and quantities are stored as text, so the writers here and the parsers here must agree on the
 * spelling. A failed step returns at once and undoes nothing, which leaves the rollback to the
 * caller's transaction. Small lookups for stored lines and kept receipts complete the set.
 */
#include "db/sales.hpp"

#include <utility>
#include <vector>

#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "db/sql_places.hpp"
#include "records/bounded_json.hpp"

namespace repo::sales {

namespace {

// Keeps an absent method absent, so that the column gets NULL and not an empty text, which
// parse_method would have to accept on the way back.
std::optional<std::string_view> method_text(const std::optional<pricing::PaymentMethod>& method) {
  if (!method) return std::nullopt;
  return method->text();
}

// The error carries the stored text, so a row with the method "xyz" is reported as "payment method
// xyz".
std::expected<pricing::PaymentMethod, db::DbError> parse_method(const std::string& text) {
  auto method = pricing::PaymentMethod::parse(text);
  if (!method) return std::unexpected(db::DbError::invalid_data("payment method " + text));
  return *method;
}

// The match is exact, case included: "Voided" is invalid data. No unknown text falls back to
// completed, since that would bring the sale into the sums that count completed sales.
std::expected<SaleStatus, db::DbError> parse_sale_status(const std::string& text) {
  if (text == "completed") return SaleStatus::Completed;
  if (text == "voided") return SaleStatus::Voided;
  return std::unexpected(db::DbError::invalid_data("sale status " + text));
}

std::expected<TenderStatus, db::DbError> parse_tender_status(const std::string& text) {
  if (text == "confirmed") return TenderStatus::Confirmed;
  if (text == "pending") return TenderStatus::Pending;
  return std::unexpected(db::DbError::invalid_data("tender status " + text));
}

std::expected<SaleHeader, db::DbError> header_from_row(const db::Statement& stmt) {
  SaleHeader h;
  // Columns are found by name, so the order of the reads need not follow the table, and SELECT *
  // keeps working when a column is added. A renamed column has to be changed here as well.
  db::NamedColumns c(stmt);
  c.read("uuid", h.uuid);
  c.read("receipt_number", h.receipt_number);
  c.read("receipt_counter", h.receipt_counter);
  c.read("device_seq", h.device_seq);
  c.read("shift_uuid", h.shift_uuid);
  c.read("sold_by_staff_uuid", h.sold_by_staff_uuid);
  c.read("customer_uuid", h.customer_uuid);
  // Status and payment method are read as text first and turned into their types after the failure
  // check below.
  std::string status;
  c.read("status", status);
  std::optional<std::string> payment_method;
  c.read("payment_method", payment_method);
  c.read("subtotal_cents", h.subtotal_cents);
  c.read("offer_discount_cents", h.offer_discount_cents);
  c.read("promotion_discount_cents", h.promotion_discount_cents);
  c.read("staff_discount_cents", h.staff_discount_cents);
  c.read("sale_discount_cents", h.sale_discount_cents);
  c.read("reward_discount_cents", h.reward_discount_cents);
  c.read("sale_discount_reason", h.sale_discount_reason);
  c.read("tax_cents", h.tax_cents);
  c.read("prices_include_tax", h.prices_include_tax);
  c.read("total_cents", h.total_cents);
  c.read("paid_cents", h.paid_cents);
  c.read("change_cents", h.change_cents);
  c.read("points_estimate", h.points_estimate);
  c.read("points_spent", h.points_spent);
  c.read("bonus_offer_uuid", h.bonus_offer_uuid);
  c.read("catalogue_seq_used", h.catalogue_seq_used);
  c.read("priced_offline", h.priced_offline);
  c.read("approved_by_staff_uuid", h.approved_by_staff_uuid);
  c.read("created_at", h.created_at);
  c.read("completed_at", h.completed_at);
  c.read("voided_at", h.voided_at);
  c.read("void_reason", h.void_reason);
  c.read("voided_by_staff_uuid", h.voided_by_staff_uuid);
  c.read("server_receipt_code", h.server_receipt_code);
  c.read("server_receipt_url", h.server_receipt_url);
  c.read("points_awarded", h.points_awarded);
  c.read("synced_at", h.synced_at);
  // One check stands for all the reads above. It has to come before the parsing: after a failed
  // read the status text may still be empty, and the error would then blame the status instead of
  // the column.
  if (c.failure()) return std::unexpected(*c.failure());
  auto parsed_status = parse_sale_status(status);
  if (!parsed_status) return std::unexpected(parsed_status.error());
  h.status = *parsed_status;
  // A NULL method is valid and skips the parse; a text that is present must be a known method, or
  // the whole header is refused.
  if (payment_method) {
    auto method = parse_method(*payment_method);
    if (!method) return std::unexpected(method.error());
    h.payment_method = *method;
  }
  return h;
}

// A line as stored, its two quantities still text: they are parsed once every row has been read.
struct StoredLine {
  // Its quantity and stock_quantity are not filled in by line_from_row; load_sale sets them from
  // the two texts below before the row is handed on.
  SaleLineRow row;
  std::string quantity;
  std::string stock_quantity;
};

std::expected<StoredLine, db::DbError> line_from_row(const db::Statement& stmt) {
  StoredLine s;
  SaleLineRow& l = s.row;
  db::NamedColumns c(stmt);
  c.read("uuid", l.uuid);
  c.read("sale_uuid", l.sale_uuid);
  c.read("position", l.position);
  c.read("item_uuid", l.item_uuid);
  c.read("variant_uuid", l.variant_uuid);
  c.read("item_unit_uuid", l.item_unit_uuid);
  c.read("unit_factor_milli", l.unit_factor_milli);
  c.read("unit_symbol", l.unit_symbol);
  c.read("name", l.name);
  c.read("item_kind", l.item_kind);
  // This and stock_quantity go to the text fields beside the row, not into the row itself.
  c.read("quantity", s.quantity);
  c.read("per_unit", l.per_unit);
  c.read("unit_price_cents", l.unit_price_cents);
  c.read("price_cents", l.price_cents);
  c.read("embedded_price", l.embedded_price);
  c.read("offer_uuid", l.offer_uuid);
  c.read("offer_discount_cents", l.offer_discount_cents);
  c.read("promotion_discount_cents", l.promotion_discount_cents);
  c.read("staff_discount_cents", l.staff_discount_cents);
  c.read("reward_discount_cents", l.reward_discount_cents);
  c.read("discount_reason", l.discount_reason);
  c.read("charged_cents", l.charged_cents);
  c.read("sale_discount_share_cents", l.sale_discount_share_cents);
  c.read("net_cents", l.net_cents);
  c.read("tax_code", l.tax_code);
  c.read("tax_rate_basis_points", l.tax_rate_basis_points);
  c.read("taxable_cents", l.taxable_cents);
  c.read("tax_cents", l.tax_cents);
  c.read("tracks_stock", l.tracks_stock);
  c.read("stock_quantity", s.stock_quantity);
  c.read("scanned_barcode", l.scanned_barcode);
  c.read("note", l.note);
  c.read("membership_covered", l.membership_covered);
  c.read("membership_uuid", l.membership_uuid);
  c.read("added_by_reward", l.added_by_reward);
  c.read("is_custom", l.is_custom);
  c.read("weight_source", l.weight_source);
  c.read("scale_reading_uuid", l.scale_reading_uuid);
  c.read("weight_approved_by_staff_uuid", l.weight_approved_by_staff_uuid);
  c.read("deposit_for_line_uuid", l.deposit_for_line_uuid);
  c.read("age_confirmed_at", l.age_confirmed_at);
  c.read("age_confirmed_by_staff_uuid", l.age_confirmed_by_staff_uuid);
  std::string package_items;
  c.read("package_items", package_items);
  // A package_items column that cannot be read still refuses the line here. The leniency below is
  // for text that was read but does not parse as a package list; such a line loads with an empty
  // list.
  if (c.failure()) return std::unexpected(*c.failure());
  // A damaged package list is no reason to refuse the whole sale.
  l.package_items = PackageItem::from_json_text(package_items).value_or(std::vector<PackageItem>{});
  return s;
}

std::expected<SalePaymentRow, db::DbError> payment_from_row(const db::Statement& stmt) {
  SalePaymentRow p;
  db::NamedColumns c(stmt);
  c.read("uuid", p.uuid);
  c.read("sale_uuid", p.sale_uuid);
  c.read("position", p.position);
  std::string method;
  c.read("method", method);
  c.read("amount_cents", p.amount_cents);
  c.read("tendered_cents", p.tendered_cents);
  c.read("change_cents", p.change_cents);
  c.read("reference", p.reference);
  c.read("payer_name", p.payer_name);
  c.read("payer_phone", p.payer_phone);
  std::string status;
  c.read("status", status);
  c.read("c2b_payment_uuid", p.c2b_payment_uuid);
  c.read("created_at", p.created_at);
  if (c.failure()) return std::unexpected(*c.failure());
  // Method comes before status, so when both texts are unknown the error names the method.
  auto parsed_method = parse_method(method);
  if (!parsed_method) return std::unexpected(parsed_method.error());
  p.method = *parsed_method;
  auto parsed_status = parse_tender_status(status);
  if (!parsed_status) return std::unexpected(parsed_status.error());
  p.status = *parsed_status;
  return p;
}

std::expected<SaleRedemptionRow, db::DbError> redemption_from_row(const db::Statement& stmt) {
  SaleRedemptionRow r;
  db::NamedColumns c(stmt);
  c.read("uuid", r.uuid);
  c.read("sale_uuid", r.sale_uuid);
  c.read("reward_uuid", r.reward_uuid);
  c.read("stamp_progress_uuid", r.stamp_progress_uuid);
  c.read("title", r.title);
  c.read("kind", r.kind);
  c.read("line_position", r.line_position);
  c.read("discount_cents", r.discount_cents);
  c.read("points_spent", r.points_spent);
  c.read("redeemed_offline", r.redeemed_offline);
  if (c.failure()) return std::unexpected(*c.failure());
  return r;
}

std::expected<SalePromotionRow, db::DbError> promotion_from_row(const db::Statement& stmt) {
  SalePromotionRow p;
  db::NamedColumns c(stmt);
  c.read("sale_uuid", p.sale_uuid);
  c.read("position", p.position);
  c.read("promotion_uuid", p.promotion_uuid);
  c.read("name", p.name);
  c.read("applications", p.applications);
  c.read("discount_cents", p.discount_cents);
  if (c.failure()) return std::unexpected(*c.failure());
  return p;
}

std::expected<void, db::DbError> insert_header(db::Connection& conn, const SaleHeader& h) {
  // The column list, the numbered places and the arguments run in step and must be changed
  // together. promotion_discount_cents stands last in the columns and is ?29, so its value is the
  // last argument, not the one after offer_discount_cents. The status is written as the record has
  // it, while the void columns are not in the list.
  return conn.run("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid,\n"
                "  sold_by_staff_uuid, customer_uuid, status, payment_method, subtotal_cents, offer_discount_cents,\n"
                "  staff_discount_cents, sale_discount_cents, reward_discount_cents, sale_discount_reason, tax_cents,\n"
                "  prices_include_tax, total_cents, paid_cents, change_cents, points_estimate, points_spent,\n"
                "  bonus_offer_uuid, catalogue_seq_used, priced_offline, approved_by_staff_uuid, created_at,\n"
                "  completed_at, promotion_discount_cents)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20,\n"
                "  ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29)",
                h.uuid, h.receipt_number, h.receipt_counter, h.device_seq, h.shift_uuid, h.sold_by_staff_uuid,
                h.customer_uuid, sale_status_text(h.status), method_text(h.payment_method), h.subtotal_cents,
                h.offer_discount_cents, h.staff_discount_cents, h.sale_discount_cents, h.reward_discount_cents,
                h.sale_discount_reason, h.tax_cents, h.prices_include_tax, h.total_cents, h.paid_cents, h.change_cents,
                h.points_estimate, h.points_spent, h.bonus_offer_uuid, h.catalogue_seq_used, h.priced_offline,
                h.approved_by_staff_uuid, h.created_at, h.completed_at, h.promotion_discount_cents);
}

// Prepares sql once and runs it for every element, binding what bind_one gives.
template <class T, class Bind>
std::expected<void, db::DbError> insert_each(db::Connection& conn, std::string_view sql, const std::vector<T>& rows,
                                             Bind&& bind_one) {
  // An empty list is a success without preparing anything, as for a sale with no redemptions.
  if (rows.empty()) return {};
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (const T& row : rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the binding. On the first row there is nothing to reset and it does no
    // harm.
    stmt->reset();
    if (auto b = bind_one(*stmt, row); !b) return std::unexpected(b.error());
    // Stops at the first row that fails. Rows before it stay inserted until the caller rolls back:
    // if the third of five lines fails, two are already in the table.
    if (auto r = stmt->run(); !r) return std::unexpected(r.error());
  }
  return {};
}

// The order of these 43 columns is the order of the values in bind_line. It differs from the order
// of reads in line_from_row: membership_uuid, for one, comes after is_custom here, as ?35. Values
// swapped between two columns of the same kind would be stored without an error.
constexpr std::string_view INSERT_LINE =
    "INSERT INTO sale_lines (uuid, sale_uuid, position, item_uuid, variant_uuid, item_unit_uuid,\n"
    "  unit_factor_milli, unit_symbol, name, item_kind, quantity, per_unit, unit_price_cents, price_cents,\n"
    "  embedded_price, offer_uuid, offer_discount_cents, staff_discount_cents, reward_discount_cents,\n"
    "  discount_reason, charged_cents, sale_discount_share_cents, net_cents, tax_code, tax_rate_basis_points,\n"
    "  taxable_cents, tax_cents, tracks_stock, stock_quantity, scanned_barcode, note, membership_covered,\n"
    "  added_by_reward, is_custom, membership_uuid, weight_source, scale_reading_uuid,\n"
    "  weight_approved_by_staff_uuid, promotion_discount_cents, deposit_for_line_uuid, age_confirmed_at,\n"
    "  age_confirmed_by_staff_uuid, package_items)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,\n"
    "  ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38, ?39, ?40, ?41, ?42, ?43)";

std::expected<void, db::DbError> bind_line(db::Statement& stmt, const SaleLineRow& l) {
  // Both quantities are stored as decimal text that parse_quantity must read back, or load_sale
  // refuses the sale. The package list is stored as JSON text for from_json_text; a mismatch there
  // would show no error, just an empty list after loading.
  return stmt.bind_all(
      l.uuid, l.sale_uuid, l.position, l.item_uuid, l.variant_uuid, l.item_unit_uuid, l.unit_factor_milli,
      l.unit_symbol, l.name, l.item_kind, pricing::decimal::quantity_text(l.quantity), l.per_unit, l.unit_price_cents,
      l.price_cents, l.embedded_price, l.offer_uuid, l.offer_discount_cents, l.staff_discount_cents,
      l.reward_discount_cents, l.discount_reason, l.charged_cents, l.sale_discount_share_cents, l.net_cents, l.tax_code,
      l.tax_rate_basis_points, l.taxable_cents, l.tax_cents, l.tracks_stock,
      pricing::decimal::quantity_text(l.stock_quantity), l.scanned_barcode, l.note, l.membership_covered,
      l.added_by_reward, l.is_custom, l.membership_uuid, l.weight_source, l.scale_reading_uuid,
      l.weight_approved_by_staff_uuid, l.promotion_discount_cents, l.deposit_for_line_uuid, l.age_confirmed_at,
      l.age_confirmed_by_staff_uuid, PackageItem::to_json_text(l.package_items));
}

constexpr std::string_view INSERT_PAYMENT =
    "INSERT INTO sale_payments (uuid, sale_uuid, position, method, amount_cents, tendered_cents, change_cents,\n"
    "  reference, payer_name, payer_phone, status, c2b_payment_uuid, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

std::expected<void, db::DbError> bind_payment(db::Statement& stmt, const SalePaymentRow& p) {
  // The position comes from the row, not from its place in the list. load_sale sorts by it, so the
  // caller has to number the payments in the order they should come back.
  return stmt.bind_all(p.uuid, p.sale_uuid, p.position, p.method.text(), p.amount_cents, p.tendered_cents,
                       p.change_cents, p.reference, p.payer_name, p.payer_phone, tender_status_text(p.status),
                       p.c2b_payment_uuid, p.created_at);
}

constexpr std::string_view INSERT_REDEMPTION =
    "INSERT INTO sale_redemptions (uuid, sale_uuid, reward_uuid, stamp_progress_uuid, title, kind, line_position,\n"
    "  discount_cents, points_spent, redeemed_offline)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Values follow the columns of INSERT_REDEMPTION, ?1 to ?10. The line_position is bound as the
// record has it and is not checked against the stored lines.
std::expected<void, db::DbError> bind_redemption(db::Statement& stmt, const SaleRedemptionRow& r) {
  return stmt.bind_all(r.uuid, r.sale_uuid, r.reward_uuid, r.stamp_progress_uuid, r.title, r.kind, r.line_position,
                       r.discount_cents, r.points_spent, r.redeemed_offline);
}

constexpr std::string_view INSERT_PROMOTION =
    "INSERT INTO sale_promotions (sale_uuid, position, promotion_uuid, name, applications, discount_cents)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// Unlike the other parts, a promotion row has no uuid of its own; promotion_uuid names the
// promotion that was applied, and position gives the order for reading back.
std::expected<void, db::DbError> bind_promotion(db::Statement& stmt, const SalePromotionRow& p) {
  return stmt.bind_all(p.sale_uuid, p.position, p.promotion_uuid, p.name, p.applications, p.discount_cents);
}

}  // namespace

// Whatever is not Voided is written as "completed". A further status would need its own text here
// and a branch in parse_sale_status, or it would be stored, and read back, as completed.
std::string_view sale_status_text(SaleStatus status) { return status == SaleStatus::Voided ? "voided" : "completed"; }

// The same two-way choice as for the sale status: a further tender status must be added here and
// in parse_tender_status together.
std::string_view tender_status_text(TenderStatus status) {
  return status == TenderStatus::Pending ? "pending" : "confirmed";
}

std::expected<pricing::Quantity, db::DbError> parse_quantity(std::string_view text) {
  auto q = pricing::decimal::parse_quantity(text);
  if (!q)
    return std::unexpected(db::DbError::invalid_data("quantity " + std::string(text) + ": " + q.error().message()));
  return *q;
}

std::expected<void, db::DbError> insert_sale(db::Connection& conn, const SaleRecord& sale) {
  // The header goes first: every other table refers to it.
  if (auto r = insert_header(conn, sale.header); !r) return r;
  // The parts carry their own sale_uuid, which nothing here compares with the header's uuid. The
  // caller must set them equal, since load_sale finds the parts by that uuid.
  if (auto r = insert_each(conn, INSERT_LINE, sale.lines, bind_line); !r) return r;
  if (auto r = insert_each(conn, INSERT_PAYMENT, sale.payments, bind_payment); !r) return r;
  if (auto r = insert_each(conn, INSERT_REDEMPTION, sale.redemptions, bind_redemption); !r) return r;
  return insert_each(conn, INSERT_PROMOTION, sale.promotions, bind_promotion);
}

std::expected<std::optional<SaleRecord>, db::DbError> load_sale(db::Connection& conn, std::string_view key) {
  // The same ?1 is compared with both columns, so the caller need not say which kind of key it
  // has. LIMIT 1 takes one row even if the key matched one sale's uuid and another's receipt
  // number.
  auto header = repo::query_one_row(conn, "SELECT * FROM sales WHERE uuid = ?1 OR receipt_number = ?1 LIMIT 1",
                                    header_from_row, key);
  if (!header) return std::unexpected(header.error());
  // No such sale is a success holding an empty optional, kept apart from a database failure, which
  // is returned as an error above.
  if (!*header) return std::optional<SaleRecord>{};

  SaleRecord sale;
  sale.header = std::move(**header);
  // The parts are linked by uuid, so the key cannot serve for them: for a sale found by receipt
  // number it would match no lines. The reference points into sale and must not be used once sale
  // is moved from at the end.
  const std::string& uuid = sale.header.uuid;

  auto lines =
      repo::query_rows(conn, "SELECT * FROM sale_lines WHERE sale_uuid = ?1 ORDER BY position", line_from_row, uuid);
  if (!lines) return std::unexpected(lines.error());
  sale.lines.reserve(lines->size());
  // A single bad quantity ends the load with an error; no record with part of its lines is
  // returned. The lines keep the position order of the query.
  for (StoredLine& stored : *lines) {
    auto quantity = parse_quantity(stored.quantity);
    if (!quantity) return std::unexpected(quantity.error());
    auto stock_quantity = parse_quantity(stored.stock_quantity);
    if (!stock_quantity) return std::unexpected(stock_quantity.error());
    stored.row.quantity = *quantity;
    stored.row.stock_quantity = *stock_quantity;
    // The row is moved out last, after both quantities are in place; the stored element is not
    // used again.
    sale.lines.push_back(std::move(stored.row));
  }

  auto payments = repo::query_rows(conn, "SELECT * FROM sale_payments WHERE sale_uuid = ?1 ORDER BY position",
                                   payment_from_row, uuid);
  if (!payments) return std::unexpected(payments.error());
  sale.payments = std::move(*payments);

  auto redemptions =
      repo::query_rows(conn, "SELECT * FROM sale_redemptions WHERE sale_uuid = ?1", redemption_from_row, uuid);
  if (!redemptions) return std::unexpected(redemptions.error());
  sale.redemptions = std::move(*redemptions);

  auto promotions = repo::query_rows(conn, "SELECT * FROM sale_promotions WHERE sale_uuid = ?1 ORDER BY position",
                                     promotion_from_row, uuid);
  if (!promotions) return std::unexpected(promotions.error());
  sale.promotions = std::move(*promotions);

  return std::optional<SaleRecord>(std::move(sale));
}

std::expected<void, db::DbError> void_sale(db::Connection& conn, std::string_view sale_uuid, std::int64_t voided_at,
                                           std::string_view void_reason, std::string_view voided_by_staff_uuid) {
  // Only the header row changes: lines, payments and synced_at stay as they are. Voiding a second
  // time overwrites the time, reason and staff of the first. An UPDATE that matches no row is no
  // error in SQLite, so success does not prove that the sale exists.
  return conn.run("UPDATE sales SET status = 'voided', voided_at = ?2, void_reason = ?3, voided_by_staff_uuid = ?4\n"
                "WHERE uuid = ?1",
                sale_uuid, voided_at, void_reason, voided_by_staff_uuid);
}

std::expected<void, db::DbError> mark_sale_synced(db::Connection& conn, std::string_view sale_uuid,
                                                  std::int64_t synced_at, std::optional<std::int64_t> points_awarded,
                                                  const std::optional<std::string>& customer_uuid,
                                                  const std::optional<std::string>& server_receipt_code,
                                                  const std::optional<std::string>& server_receipt_url) {
  // The order inside each COALESCE decides who wins. With 10 points stored, an answer of 12 gives
  // 12 and an absent one leaves 10, because the new value comes first. With customer A stored and
  // B given, A stays, because the column comes first. synced_at has no such guard, so a repeated
  // call replaces the earlier time.
  return conn.run("UPDATE sales SET synced_at = ?2, points_awarded = COALESCE(?3, points_awarded),\n"
                "  customer_uuid = COALESCE(customer_uuid, ?4),\n"
                "  server_receipt_code = COALESCE(?5, server_receipt_code),\n"
                "  server_receipt_url = COALESCE(?6, server_receipt_url)\n"
                "WHERE uuid = ?1",
                sale_uuid, synced_at, points_awarded, customer_uuid, server_receipt_code, server_receipt_url);
}

std::expected<bool, db::DbError> line_exists(db::Connection& conn, std::string_view line_uuid) {
  // The row's content does not matter: the query selects a constant and the reader answers true
  // without looking. Whether the optional holds a value is the answer.
  auto found = repo::query_one_row(
      conn, "SELECT 1 FROM sale_lines WHERE uuid = ?1",
      [](const db::Statement&) -> std::expected<bool, db::DbError> { return true; }, line_uuid);
  if (!found) return std::unexpected(found.error());
  return found->has_value();
}

std::expected<std::set<std::string, std::less<>>, db::DbError> stored_lines(db::Connection& conn,
                                                                             std::span<const std::string> line_uuids) {
  // One statement for any number of lines: places past the last uuid hold NULL, which matches no line.
  constexpr std::size_t kPerRead = 16;
  // Built on the first call and kept for later ones. The number of places must be kPerRead,
  // because the loop below binds exactly that many.
  static const std::string sql = "SELECT uuid FROM sale_lines WHERE uuid IN " + db::numbered_places(kPerRead);
  std::set<std::string, std::less<>> stored;
  // Twenty uuids take two reads: the first binds indexes 0 to 15, the second binds 16 to 19 and
  // fills twelve places with NULL. An empty span never enters the loop and gives an empty set.
  for (std::size_t at = 0; at < line_uuids.size(); at += kPerRead) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < kPerRead; ++i) {
      // SQLite numbers its places from 1, while the span counts from 0.
      const int place = static_cast<int>(i + 1);
      auto bound = at + i < line_uuids.size() ? stmt->bind(place, line_uuids[at + i]) : stmt->bind(place, nullptr);
      if (!bound) return std::unexpected(bound.error());
    }
    auto rows = db::collect_rows<std::string>(*stmt);
    if (!rows) return std::unexpected(rows.error());
    // The set folds repeats, so a uuid given twice, even in two different batches, appears once in
    // the result.
    for (auto& [uuid] : *rows) stored.insert(std::move(uuid));
  }
  return stored;
}

std::expected<std::optional<nlohmann::json>, db::DbError> recent_receipt(db::Connection& conn, std::string_view key) {
  auto payload = repo::query_one_row(
      conn, "SELECT payload FROM recent_receipts WHERE sale_uuid = ?1 OR receipt_number = ?1 LIMIT 1",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, key);
  // A failed query is an error, while a missing row and an unreadable payload both end as none.
  // The caller cannot tell those last two apart.
  if (!payload) return std::unexpected(payload.error());
  if (!*payload) return std::optional<nlohmann::json>{};
  auto parsed = json::parse_value(**payload);
  // The parser's reason is dropped here. This is more lenient than load_sale, where a stored value
  // that does not parse, such as a quantity, is returned as an error.
  if (!parsed) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>(std::move(*parsed));
}

}  // namespace repo::sales
