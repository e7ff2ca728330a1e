/*
 * Turns a shift row and its totals into the X or Z report, as JSON and as a printed document.
 * build_report gathers the figures and decides whether the expected cash is in them; print_report
 * works from that finished report, so a withheld figure stays off the paper too. Its answer is the
 * print job's uuid, which the caller puts into the report. Both work on the caller's connection,
 * so figures and print job fall within the caller's transaction.
 */
#include "selling/shift_reports.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/device_state.hpp"
#include "db/rows.hpp"
#include "db/shift_totals.hpp"
#include "db/staff.hpp"
#include "printing/reports.hpp"
#include "records/money.hpp"
#include "records/record_json.hpp"
#include "records/shift_documents.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "till/printing_ops.hpp"

// The JSON keys of a summary, each tied to its member. The specialisation has to stand before
// to_json below, where json::to_text needs it; a changed key changes the JSON that readers get.
template <>
struct json::Table<shift_reports::ShiftSummary> {
  using S = shift_reports::ShiftSummary;
  static constexpr std::string_view name = "struct ShiftSummary";
  static constexpr auto fields = std::tuple{
      json::field("shift_uuid", &S::shift_uuid),
      json::field("staff_uuid", &S::staff_uuid),
      json::field("staff_name", &S::staff_name),
      json::field("opened_at", &S::opened_at),
      json::field("opening_float_cents", &S::opening_float_cents),
      json::field("float_source", &S::float_source),
      json::field("closed_at", &S::closed_at),
      json::field("blind", &S::blind),
      json::field("closed_by_staff_name", &S::closed_by_staff_name),
      json::field("z_report_number", &S::z_report_number),
  };
};

// Serves the entries of "categories" in the report's table.
template <>
struct json::Table<shift_reports::CategorySales> {
  using C = shift_reports::CategorySales;
  static constexpr std::string_view name = "struct CategorySales";
  static constexpr auto fields = std::tuple{
      json::field("name", &C::name),
      json::field("cents", &C::cents),
  };
};

// Its "shift" and "categories" fields hold the two types above, which have tables of their own. A
// member added to ShiftReport reaches the JSON only when it is listed here.
template <>
struct json::Table<shift_reports::ShiftReport> {
  using R = shift_reports::ShiftReport;
  static constexpr std::string_view name = "struct ShiftReport";
  static constexpr auto fields = std::tuple{
      json::field("shift", &R::shift),
      json::field("kind", &R::kind),
      json::field("sale_noun", &R::sale_noun),
      json::field("generated_at", &R::generated_at),
      json::field("sale_count", &R::sale_count),
      json::field("gross_cents", &R::gross_cents),
      json::field("offer_discount_cents", &R::offer_discount_cents),
      json::field("promotion_discount_cents", &R::promotion_discount_cents),
      json::field("staff_discount_cents", &R::staff_discount_cents),
      json::field("reward_discount_cents", &R::reward_discount_cents),
      json::field("tax_cents", &R::tax_cents),
      json::field("net_cents", &R::net_cents),
      json::field("voided_count", &R::voided_count),
      json::field("voided_cents", &R::voided_cents),
      json::field("return_count", &R::return_count),
      json::field("categories", &R::categories),
      json::field("tenders", &R::tenders),
      json::field("pending_mpesa_cents", &R::pending_mpesa_cents),
      json::field("refunds", &R::refunds),
      json::field("deposit_refunds", &R::deposit_refunds),
      json::field("deposit_refund_count", &R::deposit_refund_count),
      json::field("cash_by_staff", &R::cash_by_staff),
      json::field("cash_events", &R::cash_events),
      json::field("drawer_opens_without_sale", &R::drawer_opens_without_sale),
      json::field("expected_cash_cents", &R::expected_cash_cents),
      json::field("counted_cash_cents", &R::counted_cash_cents),
      json::field("over_short_cents", &R::over_short_cents),
      json::field("print_job_uuid", &R::print_job_uuid),
  };
};

namespace shift_reports {

namespace {

using errors::from_db;
using errors::PosError;

// An unknown uuid is an empty answer, not an error, so each caller picks its own substitute:
// shift_summary an empty name, the cash list "Staff".
std::expected<std::optional<std::string>, PosError> staff_name_of(db::Connection& conn, std::string_view uuid) {
  VORLEK_TRY_AS(auto member, repo::people::staff_by_uuid(conn, uuid), from_db);
  if (!member) return std::nullopt;
  return std::move(member->name);
}

// A member whose cash adds up beyond the range of a sum is not known and left out.
std::expected<std::map<std::string, std::int64_t>, PosError> cash_taken_by_staff(db::Connection& conn,
                                                                                std::string_view shift_uuid) {
  // Cash counts for whoever took the payment, and for the seller of the sale when no taker is
  // recorded. Only cash payments of completed sales are included. The sum arrives as two columns,
  // high and low, which wide_sum joins below.
  auto stmt = conn.prepare("SELECT COALESCE(p.taken_by_staff_uuid, s.sold_by_staff_uuid), " +
                           repo::shifts::wide_sum_sql("p.amount_cents") +
                           " FROM sale_payments p JOIN sales s ON s.uuid = p.sale_uuid WHERE s.shift_uuid = ?1 "
                           "AND s.status = 'completed' AND p.method = 'cash' GROUP BY 1");
  if (!stmt) return std::unexpected(from_db(std::move(stmt.error())));
  VORLEK_TRY_VOID_AS(stmt->bind(1, shift_uuid), from_db);
  VORLEK_TRY_AS(auto rows, (db::collect_rows<std::optional<std::string>, std::int64_t, std::int64_t>(*stmt)),
                from_db);
  std::map<std::string, std::int64_t> by_name;
  // Names whose sum went out of range. Without this set, a later row of the same name would start
  // again from zero and show a partial sum as if it were whole.
  std::set<std::string> unknown;
  for (auto& [staff_uuid, high, low] : rows) {
    // A payment with neither a taker nor a seller appears under no name, so the entries can add up
    // to less than the cash taken.
    if (!staff_uuid) continue;
    VORLEK_TRY(auto name, staff_name_of(conn, *staff_uuid));
    // Two members of one name share an entry.
    const std::string key = name.value_or("Staff");
    // Names are merged from here on: two members of one name with 3000 and 1500 give one entry of
    // 4500, and members whose record is not found share "Staff".
    if (unknown.contains(key)) continue;
    const auto cents = repo::shifts::wide_sum(high, low);
    // by_name[key] creates a zero entry before the addition is tried, so a failed addition has to
    // erase it again.
    if (!cents || !money::add_to(by_name[key], *cents)) {
      by_name.erase(key);
      unknown.insert(key);
    }
  }
  return by_name;
}

// RetailWording is tested first and wins when a business has both features; with neither, the noun
// is "sale" as well.
std::string sale_noun(const settings::Settings& s) {
  if (s.features.contains(BusinessFeature::RetailWording)) return "sale";
  if (s.features.contains(BusinessFeature::ServiceItems)) return "visit";
  return "sale";
}

// Pads but never cuts: 7 at width 4 gives "0007", and 12345 stays "12345".
std::string zero_padded(std::int64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A failed query and a missing branch both fall back to the branch code, so neither stops the
// report from printing.
std::string branch_name(db::Connection& conn, const DeviceState& device) {
  auto found = repo::query_one_row(
      conn, "SELECT name FROM branches WHERE uuid = ?1",
      [](const db::Statement& row) { return db::read_column<std::string>(row, 0); }, device.branch_uuid);
  if (!found || !*found) return device.branch_code;
  return std::move(**found);
}

}  // namespace

// Both rely on the json::Table specialisations at the top.
std::string ShiftSummary::to_json() const { return json::to_text(*this); }
std::string ShiftReport::to_json() const { return json::to_text(*this); }

// A key without a label is still shown, with its underscores turned into spaces: "bank_transfer"
// gives "bank transfer", without a capital.
std::string money_label(std::string_view key) {
  // Built once, on the first call. The views point at string literals, so they stay valid for the
  // whole run.
  static const std::map<std::string_view, std::string_view> kLabels{
      {"cash", "Cash"},         {"card", "Card"},       {"mpesa", "M-Pesa"},   {"mpesa_stk", "M-Pesa"},
      {"credit", "Credit"},     {"account", "Company account"},                {"drop", "Cash drops"},
      {"pay_in", "Cash in"},    {"pay_out", "Cash out"}, {"no_sale", "Drawer opened"},
  };
  if (auto it = kLabels.find(key); it != kLabels.end()) return std::string(it->second);
  std::string label(key);
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

// Rows come in the order of the keys, not of the labels. Keys that share a label are not merged:
// "mpesa" and "mpesa_stk" give two rows, both "M-Pesa".
std::vector<ReportRow> labelled_takings(const std::map<std::string, std::int64_t>& amounts) {
  std::vector<ReportRow> rows;
  for (const auto& [key, cents] : amounts) rows.push_back({money_label(key), cents});
  return rows;
}

// Works for an open shift as well as a closed one; the closing fields are then simply empty.
std::expected<ShiftSummary, PosError> shift_summary(db::Connection& conn, const repo::shifts::Shift& shift) {
  ShiftSummary summary;
  summary.shift_uuid = shift.uuid;
  summary.staff_uuid = shift.staff_uuid;
  VORLEK_TRY(auto opener, staff_name_of(conn, shift.staff_uuid));
  summary.staff_name = opener.value_or("");
  summary.opened_at = shift.opened_at;
  summary.opening_float_cents = shift.opening_float_cents;
  summary.float_source = shift.float_source;
  summary.closed_at = shift.closed_at;
  summary.blind = shift.was_blind;
  // The closer is named only when it is someone other than the opener, so an empty name can mean
  // an open shift, a close by the opener, or a closer whose record is not found.
  if (shift.closed_by_staff_uuid && *shift.closed_by_staff_uuid != shift.staff_uuid) {
    VORLEK_TRY(summary.closed_by_staff_name, staff_name_of(conn, *shift.closed_by_staff_uuid));
  }
  summary.z_report_number = shift.z_report_number;
  return summary;
}

// The kind is kept as given; the callers pass "x" and "close". With include_expected false, the
// report has neither the expected cash nor the difference. print_job_uuid is left for the caller
// to fill from print_report.
std::expected<ShiftReport, PosError> build_report(db::Connection& conn, const repo::shifts::Shift& shift,
                                                  std::string_view kind, bool include_expected) {
  VORLEK_TRY_AS(const repo::shifts::ShiftTotals totals, repo::shifts::totals(conn, shift.uuid), from_db);
  // Can be empty even when the caller may see it, namely when the expected cash cannot be known.
  const std::optional<std::int64_t> expected = repo::shifts::ShiftTotals::expected_cash_cents(shift, totals);
  ShiftReport report;
  VORLEK_TRY(report.shift, shift_summary(conn, shift));
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  report.kind = std::string(kind);
  report.sale_noun = sale_noun(settings);
  report.generated_at = time_util::now_ms();
  VORLEK_TRY(report.cash_by_staff, cash_taken_by_staff(conn, shift.uuid));
  if (include_expected) report.expected_cash_cents = expected;
  report.counted_cash_cents = shift.counted_cash_cents;
  // Tests the report's own field, not the local value: a difference shown beside the count would
  // give the withheld expected cash away. A count of 48000 against 50000 expected gives -2000, so
  // a shortage is negative and a surplus positive.
  if (report.expected_cash_cents && report.counted_cash_cents)
    report.over_short_cents = money::sub(*report.counted_cash_cents, *report.expected_cash_cents);

  report.sale_count = totals.sale_count;
  // Gross is the subtotal of the totals, and net further down is their total.
  report.gross_cents = totals.subtotal_cents;
  report.offer_discount_cents = totals.offer_discount_cents;
  report.promotion_discount_cents = totals.promotion_discount_cents;
  report.staff_discount_cents = totals.staff_discount_cents;
  report.reward_discount_cents = totals.reward_discount_cents;
  report.tax_cents = totals.tax_cents;
  report.net_cents = totals.total_cents;
  report.voided_count = totals.voided_count;
  report.voided_cents = totals.voided_total_cents;
  report.return_count = totals.return_count;
  // An uncategorised entry keeps its empty name here and in the JSON; only the printed document
  // puts "No category" in its place.
  for (const auto& category : totals.categories) report.categories.push_back({category.name, category.net_cents});
  // Tenders, refunds and cash events keep their raw keys such as "mpesa_stk" in the report. The
  // readable labels are added when it is printed.
  report.tenders = totals.payments_by_method;
  report.pending_mpesa_cents = totals.pending_payment_cents;
  report.refunds = totals.refunds_by_method;
  report.deposit_refunds = totals.deposit_refunds_by_method;
  report.deposit_refund_count = totals.deposit_refund_count;
  report.cash_events = totals.cash_events_by_kind;
  report.drawer_opens_without_sale = totals.no_sale_count;
  return report;
}

// The report is only read here. The caller stores the returned uuid in it, so the printed document
// is made before the report knows its job.
std::expected<std::optional<std::string>, PosError> print_report(db::Connection& conn, const ShiftReport& report,
                                                                 std::string_view title,
                                                                 std::string_view print_kind) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(conn), from_db);
  const ShiftSummary& shift = report.shift;

  ShiftReportDoc doc;
  doc.title = std::string(title);
  // Number 42 turns "Shift closed" into "Shift closed Z0042". The close sets the number and reads
  // the shift again before it builds the report, which is how the number gets here; a shift
  // without one keeps the plain title.
  if (shift.z_report_number) doc.title += " Z" + zero_padded(*shift.z_report_number, 4);
  // The tenant's name from the device row stands in when the settings have no business name.
  doc.business_name = settings.name.empty() ? device.tenant_name : settings.name;
  doc.branch_name = branch_name(conn, device);
  doc.device_name = device.device_name;
  doc.cashier = shift.staff_name;
  if (shift.closed_by_staff_name) doc.cashier += ", closed by " + *shift.closed_by_staff_name;
  doc.opened_at = shift.opened_at;
  doc.closed_at = shift.closed_at;
  doc.printed_at = report.generated_at;
  doc.time_zone = settings.time_zone;
  doc.sale_noun = report.sale_noun;
  doc.sale_count = report.sale_count;
  doc.gross_cents = report.gross_cents;
  // The first term is widened, so the whole sum is done in the wide type and cannot overflow on
  // the way; saturate then brings it back into range. Discounts of 100, 50, 0 and 25 print as one
  // figure of 175.
  doc.discount_cents = money::saturate(money::Wide{report.offer_discount_cents} + report.promotion_discount_cents +
                                       report.staff_discount_cents + report.reward_discount_cents);
  doc.tax_cents = report.tax_cents;
  doc.net_cents = report.net_cents;
  doc.voided_count = report.voided_count;
  doc.voided_cents = report.voided_cents;
  doc.return_count = report.return_count;
  for (const CategorySales& category : report.categories)
    doc.categories.push_back({category.name.empty() ? "No category" : category.name, category.cents});
  doc.payments = labelled_takings(report.tenders);
  doc.pending_mpesa_cents = report.pending_mpesa_cents;
  doc.refunds = labelled_takings(report.refunds);
  doc.deposit_refunds = labelled_takings(report.deposit_refunds);
  for (const auto& [name, cents] : report.cash_by_staff) doc.cash_by_staff.push_back({name, cents});
  // Openings without a sale are left out of the amounts and printed as a count instead.
  for (const auto& [kind, cents] : report.cash_events)
    if (kind != "no_sale") doc.cash_events.push_back({money_label(kind), cents});
  doc.drawer_opens_without_sale = report.drawer_opens_without_sale;
  doc.opening_float_cents = shift.opening_float_cents;
  // Taken from the report and not worked out again, so what build_report withheld is missing on
  // paper too.
  doc.expected_cash_cents = report.expected_cash_cents;
  doc.counted_cash_cents = report.counted_cash_cents;

  // The job is filed under the shift's uuid. An error is passed up, so a report that cannot be
  // queued makes the X report or the close fail with it.
  VORLEK_TRY(const printing_ops::QueuedPrint queued,
             printing_ops::queue_print(conn, print_kind, shift.shift_uuid, reports::shift_report_blocks(doc), false));
  return queued.job_uuid;
}

}  // namespace shift_reports
