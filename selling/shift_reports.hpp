#pragma once
// A shift as the till answers it (who, when, float, close) and its X or Z report: takings, discounts, tax,
// voids, returns, payments, refunds, cash events and the cash the drawer should hold. Everything here runs
// on the caller's connection, inside its transaction; only print_report writes (the print job).
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/shifts.hpp"
#include "db/sqlite.hpp"
#include "records/shift_documents.hpp"

namespace shift_reports {

struct ShiftSummary {
  std::string shift_uuid;
  std::string staff_uuid;
  std::string staff_name;  // "" when the cashier's staff row is gone
  std::int64_t opened_at = 0;
  std::int64_t opening_float_cents = 0;
  std::string float_source;
  std::optional<std::int64_t> closed_at;
  bool blind = false;
  // Only when someone other than the cashier closed it and their staff row exists.
  std::optional<std::string> closed_by_staff_name;
  std::optional<std::int64_t> z_report_number;

  // Compact, keys in field order.
  std::string to_json() const;

  bool operator==(const ShiftSummary&) const = default;
};

// Net sales of one category; "" for lines without one.
struct CategorySales {
  std::string name;
  std::int64_t cents = 0;

  bool operator==(const CategorySales&) const = default;
};

struct ShiftReport {
  ShiftSummary shift;
  std::string kind;       // "x" while open, "close" for the Z report
  std::string sale_noun;  // "sale" or "visit"
  std::int64_t generated_at = 0;
  std::int64_t sale_count = 0;
  std::int64_t gross_cents = 0;
  std::int64_t offer_discount_cents = 0;
  std::int64_t promotion_discount_cents = 0;
  std::int64_t staff_discount_cents = 0;
  std::int64_t reward_discount_cents = 0;
  std::int64_t tax_cents = 0;
  std::int64_t net_cents = 0;
  std::int64_t voided_count = 0;
  std::int64_t voided_cents = 0;
  std::int64_t return_count = 0;
  std::vector<CategorySales> categories;  // largest first, then by name
  std::map<std::string, std::int64_t> tenders;
  std::int64_t pending_mpesa_cents = 0;
  std::map<std::string, std::int64_t> refunds;
  std::map<std::string, std::int64_t> deposit_refunds;
  std::int64_t deposit_refund_count = 0;
  std::map<std::string, std::int64_t> cash_by_staff;  // by staff name; "Staff" for a member whose row is gone
  std::map<std::string, std::int64_t> cash_events;
  std::int64_t drawer_opens_without_sale = 0;
  std::optional<std::int64_t> expected_cash_cents;  // none when the caller may not show it
  std::optional<std::int64_t> counted_cash_cents;
  std::optional<std::int64_t> over_short_cents;     // counted - expected, when both are there
  std::optional<std::string> print_job_uuid;

  // Compact, keys in field order.
  std::string to_json() const;

  bool operator==(const ShiftReport&) const = default;
};

std::expected<ShiftSummary, errors::PosError> shift_summary(db::Connection& conn, const repo::shifts::Shift& shift);

// kind is copied as given; without include_expected the expected cash and the over/short are left out.
std::expected<ShiftReport, errors::PosError> build_report(db::Connection& conn, const repo::shifts::Shift& shift,
                                                          std::string_view kind, bool include_expected);

// Lays the report out under the title (" Z0007" added once the shift has a Z number) and queues it on the
// receipt printer as a job of print_kind ("x_report", "z_report"). None when no receipt printer is set up.
std::expected<std::optional<std::string>, errors::PosError> print_report(db::Connection& conn,
                                                                         const ShiftReport& report,
                                                                         std::string_view title,
                                                                         std::string_view print_kind);

// The printed label of a payment method or cash-event kind ("mpesa" -> "M-Pesa", "pay_in" -> "Cash in").
std::string money_label(std::string_view key);
// One row per key in the map's (byte) order, labelled by money_label.
std::vector<ReportRow> labelled_takings(const std::map<std::string, std::int64_t>& amounts);

}  // namespace shift_reports
