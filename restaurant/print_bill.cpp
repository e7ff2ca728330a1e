/*
 * Prices an open bill, lays it out as a check and queues it for printing, all inside one database
 * write that also stamps the bill. print_bill checks the till and the session, runs that write,
 * and only then wakes the printer and announces the change. The layout helpers work purely on the
 * lines and totals handed to them, so the paper, the preview and the returned shares come from the
 * same figures.
 */
#include "restaurant/print_bill.hpp"

#include <algorithm>
#include <utility>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/birthday_grants.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_shared_state.hpp"
#include "printing/kitchen.hpp"
#include "records/decimal.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/bill_reservation.hpp"
#include "restaurant/bill_view.hpp"
#include "till/printing_ops.hpp"

namespace restaurant_ops {

namespace print_bill_parts {

// A trailing newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b", and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // After a final newline start equals text.size(), which find accepts; it then finds nothing and
  // the loop ends through the break.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "Birthday treat: " and the grant's description when the bill's grant is stored.
std::expected<std::string, errors::PosError> treat_label(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, sale_uuid), errors::from_db);
  if (link.birthday_grant_uuid) {
    VORLEK_TRY_AS(const auto grant, repo::reservations::birthday_grant(conn, *link.birthday_grant_uuid),
                  errors::from_db);
    if (grant) return "Birthday treat: " + grant->description;
  }
  // Reached both when the bill has no linked grant and when the linked grant has no row, so a
  // missing grant never stops the print; a database error does.
  return std::string("Birthday treat");
}

// Carries what print_bill still needs once the write is over.
struct PrintedBill {
  TabView view;
  printing_ops::QueuedPrint queued;
  std::vector<std::int64_t> shares;
};

// Must run inside the caller's write: it reads the bill, queues the print and records the stamp on
// the same connection. Any failing step returns its error at once.
std::expected<PrintedBill, errors::PosError> print_bill_in(till::Till& till, db::Connection& conn,
                                                           const auth::Session& session, std::string_view sale_uuid,
                                                           std::optional<std::int64_t> guests,
                                                           std::int64_t printed_at) {
  VORLEK_TRY(repo::restaurant::Tab tab, load_open_tab(conn, sale_uuid));
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY(const PricedBill priced, price_tab_lines(conn, session, tab, lines));
  VORLEK_TRY_AS(const auto shared, repo::restaurant::tab_shared_state(conn, tab.sale_uuid), errors::from_db);

  PrintedBill out;
  // The shares split the same total that is printed, so they add up to it; the deposit and phone
  // payments are separate figures on the check and are not taken off here.
  out.shares = guest_shares(priced.total_cents, guests);

  BillDoc doc;
  doc.business_name = settings.name;
  doc.header_lines = settings.receipt_header_lines;
  VORLEK_TRY(doc.place, tab_place(conn, tab));
  VORLEK_TRY(doc.notes, reservation_ops::bill_notes(conn, tab.sale_uuid));
  doc.receipt_number = tab.receipt_number;
  VORLEK_TRY(doc.waiter, staff_name(conn, tab.waiter_staff_uuid));
  doc.covers = tab.covers;
  doc.printed_at = printed_at;
  doc.time_zone = settings.time_zone;
  doc.lines = bill_lines(lines);
  doc.subtotal_cents = priced.subtotal_cents;
  // The label is looked up only when there is a discount of at least a cent to show.
  if (priced.treat_discount_cents >= 1) {
    VORLEK_TRY(std::string label, treat_label(conn, tab.sale_uuid));
    doc.discount = BillAmountLine{std::move(label), priced.treat_discount_cents};
  }
  if (priced.service_charge_cents >= 1)
    doc.service_charge = BillAmountLine{priced.service_charge_label, priced.service_charge_cents};
  // An absent tax and a zero tax both leave the line out.
  if (priced.tax_cents && *priced.tax_cents > 0)
    doc.tax = BillAmountLine{settings.prices_include_tax ? "Includes VAT" : "VAT", *priced.tax_cents};
  doc.total_cents = priced.total_cents;
  doc.deposit_cents = priced.deposit_applied_cents;
  doc.phone_paid_cents = shared.prompts_paid_cents;
  doc.guest_shares_cents = out.shares;

  VORLEK_TRY(out.queued, printing_ops::queue_print(conn, "receipt_copy", tab.sale_uuid, kitchen::bill_blocks(doc),
                                                   false));
  // Stamped before the two calls below because both are handed this tab, and with the same time
  // that is printed on the check.
  tab.bill_printed_at = printed_at;
  VORLEK_TRY_VOID(record_tab_change(conn, tab, "tab.bill_printed", session.staff_uuid,
                                    {{"printed_at", selling::rfc3339_from_ms(printed_at)}}));
  VORLEK_TRY(out.view, tab_view(till, conn, session, tab));
  return out;
}

}  // namespace print_bill_parts

using namespace print_bill_parts;

// Whole cents only: 1000 for 3 guests gives 334, 333, 333, and 2 for 5 guests gives 2, 0, 0, 0, 0.
std::vector<std::int64_t> guest_shares(std::int64_t total_cents, std::optional<std::int64_t> guests) {
  if (!guests || total_cents < 1) return {};
  // The lower bound of 1 keeps the division and front() valid when guests is zero or negative; 80
  // guests give 50 shares.
  const std::int64_t n = std::clamp<std::int64_t>(*guests, 1, kMaxGuestShares);
  std::vector<std::int64_t> shares(static_cast<std::size_t>(n), total_cents / n);
  shares.front() += total_cents % n;
  return shares;
}

// The first pass collects the options and remembers their uuids, so the second can match a deposit
// to an option wherever it stands in the list. Options therefore come before deposits in the
// result.
std::vector<BillDocModifier> bill_line_options(const TabLine& dish, const std::vector<TabLine>& lines) {
  std::vector<BillDocModifier> out;
  // Points into lines, which outlives this call, to spare copying the uuids.
  std::vector<const std::string*> options;
  for (const TabLine& line : lines) {
    if (line.parent_line_uuid == dish.uuid) {
      out.push_back({line.name, line.charged_cents});
      options.push_back(&line.uuid);
    }
  }
  for (const TabLine& line : lines) {
    if (!line.deposit_for_line_uuid) continue;
    const std::string& target = *line.deposit_for_line_uuid;
    const bool of_dish = target == dish.uuid;
    const bool of_option =
        std::any_of(options.begin(), options.end(), [&](const std::string* uuid) { return *uuid == target; });
    if (of_dish || of_option) out.push_back({line.name, line.charged_cents});
  }
  return out;
}

// The amount of a dish is its own charge alone; options and deposits carry theirs in the nested
// list, so nothing is summed here.
std::vector<BillDocLine> bill_lines(const std::vector<TabLine>& lines) {
  std::vector<BillDocLine> out;
  for (const TabLine& line : lines) {
    if (!is_dish(line)) continue;
    out.push_back({pricing::decimal::quantity_short_text(line.quantity), line.name, bill_line_options(line, lines),
                   line.charged_cents});
  }
  return out;
}

// The session returned by require_restaurant, not the one passed in, is used for pricing, the
// change record and the view.
std::expected<BillPrintResult, errors::PosError> print_bill(till::Till& till, const auth::Session& session,
                                                            std::string_view sale_uuid,
                                                            std::optional<std::int64_t> guests) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  const std::int64_t printed_at = time_util::now_ms();
  VORLEK_TRY(PrintedBill printed, device->db.write([&](db::Connection& conn) {
    return print_bill_in(till, conn, live, sale_uuid, guests, printed_at);
  }));
  // Notified after the write has succeeded, so a failed print wakes nobody and announces nothing.
  till.print_wake.notify();
  announce_tabs_changed(till);
  return BillPrintResult{std::move(printed.view), split_lines(printed.queued.preview),
                         std::move(printed.queued.job_uuid), std::move(printed.shares)};
}

}  // namespace restaurant_ops
