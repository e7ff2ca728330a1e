#pragma once
// The printed documents of a shift: the X and Z reports and the slip of a cash event. Texts as they
// print, amounts in cents, times in ms since 1970 written in `time_zone` (an IANA name).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ReportRow {
  std::string label;
  std::int64_t amount_cents = 0;

  bool operator==(const ReportRow&) const = default;
};

struct ShiftReportDoc {
  std::string title;  // "Shift summary" or "Shift closed", with " Z0007" once numbered
  std::string business_name;
  std::string branch_name;
  std::string device_name;
  std::string cashier;  // with ", closed by <name>" once closed by someone
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> closed_at;
  std::int64_t printed_at = 0;
  std::string time_zone = "Africa/Nairobi";
  std::string sale_noun = "sale";  // lower case
  std::int64_t sale_count = 0;
  std::int64_t gross_cents = 0;
  std::int64_t discount_cents = 0;  // offers, promotions, staff and rewards
  std::int64_t tax_cents = 0;
  std::int64_t net_cents = 0;
  std::int64_t voided_count = 0;
  std::int64_t voided_cents = 0;
  std::int64_t return_count = 0;
  std::vector<ReportRow> categories;  // net sales, "No category" for sales without one
  std::vector<ReportRow> payments;
  std::int64_t pending_mpesa_cents = 0;
  std::vector<ReportRow> refunds;
  std::vector<ReportRow> deposit_refunds;
  std::vector<ReportRow> cash_by_staff;
  std::vector<ReportRow> cash_events;  // by kind: "Cash drops", "Cash in", "Cash out"
  std::int64_t drawer_opens_without_sale = 0;
  std::int64_t opening_float_cents = 0;
  std::optional<std::int64_t> expected_cash_cents;
  std::optional<std::int64_t> counted_cash_cents;

  bool operator==(const ShiftReportDoc&) const = default;
};

struct CashEventDoc {
  std::string title;  // "Cash drop", "Cash in", "Cash out" or "Drawer opened"
  std::string business_name;
  std::int64_t amount_cents = 0;
  std::string staff_name;
  std::int64_t occurred_at = 0;
  std::string time_zone = "Africa/Nairobi";
  std::optional<std::string> reason;  // printed as typed, also when empty
  std::optional<std::string> approved_by;

  bool operator==(const CashEventDoc&) const = default;
};
