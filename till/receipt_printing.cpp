/*
 * Builds the receipt, receipt copy or void slip of a sale and queues it through the caller's
 * transaction. receipt_doc reads the cashier, customer, offers and bill rows, lets
 * order_receipt_lines arrange the lines and fills a ReceiptDoc; print_sale_receipt turns that into
 * blocks, stores them on a first print and passes them to queue_print. The overloads without
 * settings and device load both and forward to the fuller ones. queue_void_slip composes its
 * blocks directly. Failed reads and writes end the call with a PosError, except for the branch
 * name, which has a fallback.
 */
#include "till/receipt_printing.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/customers.hpp"
#include "db/device_state.hpp"
#include "db/dish_options.hpp"
#include "db/offers.hpp"
#include "db/printers.hpp"
#include "db/rows.hpp"
#include "db/sale_receipts.hpp"
#include "db/staff.hpp"
#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "printing/document_blocks.hpp"
#include "printing/print_texts.hpp"
#include "printing/receipt.hpp"
#include "records/block_list.hpp"
#include "records/decimal.hpp"
#include "records/tab_line.hpp"
#include "records/tax_rate.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace printing_ops {
namespace receipt_printing_detail {

using errors::from_db;

// Moments the calendar code cannot show print as the start of 1970.
std::int64_t printable_moment(std::int64_t ms) {
  constexpr std::int64_t limit = 9'000'000'000'000'000;
  // The limits themselves are still printable. receipt_customer compares the result with its input
  // to learn whether a moment was replaced, so values in range must come back unchanged.
  return ms < -limit || ms > limit ? 0 : ms;
}

// The name from the settings wins over the tenant name of the device. Receipt and void slip both
// use this, so they carry the same heading.
std::string business_name(const settings::Settings& settings, const DeviceState& device) {
  return settings.name.empty() ? device.tenant_name : settings.name;
}

// Both M-Pesa methods share one label. A method without a case of its own falls out of the switch
// and prints its own text.
std::string payment_label(pricing::PaymentMethod method) {
  using M = pricing::PaymentMethod;
  switch (method.value()) {
    case M::Cash: return "Cash";
    case M::Mpesa:
    case M::MpesaStk: return "M-Pesa";
    case M::Card: return "Card";
    case M::BankTransfer: return "Bank transfer";
    case M::Other: return "other";
    case M::Credit: return "On credit";
    case M::Account: return "Company account";
    case M::Voucher: return "Voucher";
    case M::Mixed: return "mixed";
    case M::Deposit: return "Deposit";
  }
  return std::string(method.text());
}

std::string quantity_text(std::int64_t thousandths) {
  return pricing::decimal::quantity_short_text(pricing::Quantity{thousandths});
}

// On overflow the result is the end of the range that has the sign of the true product, so a huge
// quantity stays huge instead of wrapping to the other sign.
std::int64_t saturating_product(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// The branch's current name; the device's branch code when the row is missing or cannot be read.
std::string branch_name(db::Connection& connection, const DeviceState& device) {
  auto name = repo::query_one_row(
      connection, "SELECT name FROM branches WHERE uuid = ?1",
      [](const db::Statement& row) -> std::expected<std::string, db::DbError> { return row.text(0); },
      device.branch_uuid);
  // The first test covers a failed read, whose error is dropped here, and the second a missing
  // row. A stored name that is empty is still used as it is.
  if (name && *name) return **name;
  return device.branch_code;
}

// Adds up the tax per code, in the order in which the codes first appear: A 100, B 50, A 30 gives
// A 130, B 50. A line lacking its code, tax or taxable amount is left out, while a tax of 0 still
// creates an entry. A code that TaxType does not know gets an empty label.
std::vector<ReceiptTaxLine> tax_lines(const SaleRecord& sale, const settings::Settings& settings) {
  std::vector<ReceiptTaxLine> out;
  for (const SaleLineRow& line : sale.lines) {
    if (!line.tax_code || !line.tax_cents || !line.taxable_cents) continue;
    auto same = std::ranges::find(out, *line.tax_code, &ReceiptTaxLine::code);
    if (same == out.end()) {
      const auto type = pricing::tax::TaxType::from_code(*line.tax_code);
      out.push_back({*line.tax_code, type ? pricing::tax::tax_label(settings.tax_rates, *type) : "", 0});
      // push_back may have reallocated the vector, so the iterator is taken anew before the tax is
      // added through it.
      same = std::prev(out.end());
    }
    same->tax_cents += *line.tax_cents;
  }
  return out;
}

// Points into the lines of the sale it was made from, so that sale must outlive it and its lines
// must not be changed meanwhile.
struct OrderedLine {
  const SaleLineRow* line = nullptr;
  bool is_option = false;
};

// Each line of the sale is either the service charge or appears once in printed, so nothing is
// lost or shown twice. service_charge is null when no line was recognised as the charge.
struct OrderedLines {
  std::vector<OrderedLine> printed;
  const SaleLineRow* service_charge = nullptr;
};

// Retail sales print in stored order; a bill puts each dish's options and then their deposits right
// after the dish, and keeps the service charge for the totals.
OrderedLines order_receipt_lines(const SaleRecord& sale, const std::vector<TabLine>& bill_lines,
                                 const std::optional<repo::restaurant::ServiceChargeLine>& charge_row) {
  OrderedLines out;
  if (bill_lines.empty() && !charge_row) {
    for (const SaleLineRow& line : sale.lines) out.printed.push_back({&line, false});
    return out;
  }
  // The keys are views of the uuids inside bill_lines and are valid only as long as that vector is
  // unchanged.
  std::unordered_map<std::string_view, const TabLine*> bill_by_uuid;
  for (const TabLine& bill_line : bill_lines) bill_by_uuid.emplace(bill_line.uuid, &bill_line);
  const auto bill_line_of = [&](const SaleLineRow& line) -> const TabLine* {
    auto found = bill_by_uuid.find(line.uuid);
    return found == bill_by_uuid.end() ? nullptr : found->second;
  };
  const auto is_deposit = [](const SaleLineRow& line) { return line.deposit_for_line_uuid.has_value(); };

  // A charge row settles the question: if it names no line, or one the sale does not have, no line
  // counts as the charge. Only without such a row is the charge inferred, as the first custom line
  // that is neither a deposit nor known to the bill.
  if (charge_row) {
    if (charge_row->line_uuid) {
      auto found = std::ranges::find(sale.lines, *charge_row->line_uuid, &SaleLineRow::uuid);
      if (found != sale.lines.end()) out.service_charge = &*found;
    }
  } else {
    auto found = std::ranges::find_if(sale.lines, [&](const SaleLineRow& line) {
      return line.is_custom && !is_deposit(line) && bill_line_of(line) == nullptr;
    });
    if (found != sale.lines.end()) out.service_charge = &*found;
  }

  std::vector<const SaleLineRow*> remaining;
  std::set<std::string_view> remaining_uuids;
  for (const SaleLineRow& line : sale.lines) {
    // Compared by address, which works because service_charge points into this same vector.
    if (&line == out.service_charge) continue;
    remaining.push_back(&line);
    remaining_uuids.insert(line.uuid);
  }
  // None for a dish, and also for a sale line that has no counterpart on the bill.
  const auto parent_of = [&](const SaleLineRow& line) -> std::optional<std::string_view> {
    const TabLine* bill_line = bill_line_of(line);
    if (bill_line == nullptr || !bill_line->parent_line_uuid) return std::nullopt;
    return std::string_view(*bill_line->parent_line_uuid);
  };

  std::set<const SaleLineRow*> printed;
  const auto print = [&](const SaleLineRow* line, bool option) {
    out.printed.push_back({line, option});
    printed.insert(line);
  };
  // Example: stored as burger, soda, cheese (option of the burger), bottle deposit (for the soda).
  // The burger is printed and pulls the cheese after it; the soda follows and pulls its deposit,
  // giving burger, cheese, soda, deposit. The scans restart over all remaining lines, so an option
  // or deposit is found even when it is stored before its dish.
  for (const SaleLineRow* line : remaining) {
    if (is_deposit(*line)) continue;
    // An option waits for its dish only if that dish is going to be printed. With the parent
    // absent from the sale it prints here as a line of its own, not marked as an option.
    if (auto parent = parent_of(*line); parent && remaining_uuids.contains(*parent)) continue;
    if (printed.contains(line)) continue;
    print(line, false);
    // Holds the dish and then its options, so a deposit charged for an option also lands in this
    // group. That is why the options are scanned before the deposits.
    std::set<std::string_view> owners{line->uuid};
    for (const SaleLineRow* option : remaining) {
      if (is_deposit(*option) || printed.contains(option)) continue;
      // A line without a parent yields an empty optional, which never equals the uuid, so other
      // dishes are not taken for options.
      if (parent_of(*option) != std::optional<std::string_view>(line->uuid)) continue;
      print(option, true);
      owners.insert(option->uuid);
    }
    for (const SaleLineRow* deposit : remaining) {
      if (!is_deposit(*deposit) || printed.contains(deposit)) continue;
      if (owners.contains(*deposit->deposit_for_line_uuid)) print(deposit, false);
    }
  }
  // Catches what no group claimed, such as a deposit whose line is not printed or an option whose
  // parent is itself an option. These follow at the end in stored order.
  for (const SaleLineRow* line : remaining)
    if (!printed.contains(line)) print(line, false);
  return out;
}

// An option bought per dish prints the dishes' count, not the portions.
std::expected<std::string, errors::PosError> option_quantity(db::Connection& connection, const SaleLineRow& line,
                                                             const TabLine* bill_line) {
  // The line holds the portions of all dishes together, so dividing by the portions per dish gives
  // the dishes back. Two dishes with 1.5 portions each are stored as 3000; 3000 * 1000 / 1500 =
  // 2000 thousandths, printed as 2. The factor 1000 keeps the result in thousandths.
  if (bill_line != nullptr && bill_line->modifier_uuid) {
    VORLEK_TRY_AS(auto modifier, repo::restaurant::modifier(connection, *bill_line->modifier_uuid), from_db);
    // The lower bound of 1 rules out a division by zero and a negative ratio. When the modifier is
    // gone or has no item, the stored quantity is printed below.
    if (modifier && modifier->item_uuid && modifier->quantity_per_parent.thousandths >= 1)
      return quantity_text(saturating_product(line.quantity.thousandths, 1000) /
                           modifier->quantity_per_parent.thousandths);
  }
  return quantity_text(line.quantity.thousandths);
}

ReceiptCustomer receipt_customer(const Customer& customer, const SaleRecord& sale, const DeviceState& device) {
  ReceiptCustomer out;
  out.phone = customer.phone;
  out.name = customer.name;
  // The awarded points take precedence; the estimate is used while there are none.
  out.points_earned = sale.header.points_awarded ? sale.header.points_awarded : sale.header.points_estimate;
  // A customer created on this till gets no balance on the receipt, rather than a figure that
  // could be read as the real one.
  if (!customer.created_locally) out.points_balance = customer.points_balance;
  // The time of the balance is left out when it is not printable; otherwise the receipt would show
  // a date in 1970.
  if (device.last_pull_at && printable_moment(*device.last_pull_at) == *device.last_pull_at)
    out.points_balance_at = device.last_pull_at;
  out.points_used = sale.header.points_spent;
  return out;
}

}  // namespace receipt_printing_detail

std::expected<ReceiptDoc, errors::PosError> receipt_doc(db::Connection& connection, const SaleRecord& sale, bool copy,
                                                        std::int64_t copy_printed_at_ms) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(connection));
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(connection), errors::from_db);
  return receipt_doc(connection, sale, copy, copy_printed_at_ms, settings, device);
}

std::expected<ReceiptDoc, errors::PosError> receipt_doc(db::Connection& connection, const SaleRecord& sale, bool copy,
                                                        std::int64_t copy_printed_at_ms,
                                                        const settings::Settings& settings, const DeviceState& device) {
  using namespace receipt_printing_detail;
  const SaleHeader& header = sale.header;
  const std::string branch = branch_name(connection, device);
  VORLEK_TRY_AS(auto cashier, repo::people::staff_by_uuid(connection, header.sold_by_staff_uuid), from_db);

  std::optional<Customer> customer;
  if (header.customer_uuid) {
    VORLEK_TRY_AS(customer, repo::people::customer_by_uuid(connection, *header.customer_uuid), from_db);
    // From here on a walk-in customer counts as no customer: the receipt gets neither a customer
    // section nor the SMS link.
    if (customer && customer->is_walk_in) customer.reset();
  }
  VORLEK_TRY_AS(const std::vector<Offer> offers, repo::catalogue::load_offers(connection), from_db);
  std::vector<ReceiptTaxLine> taxes = tax_lines(sale, settings);
  // The bill lines and the charge row are looked up under the sale's own uuid. If both come back
  // empty, order_receipt_lines keeps the stored order.
  VORLEK_TRY_AS(const std::vector<TabLine> bill_lines, repo::restaurant::tab_lines(connection, header.uuid), from_db);
  VORLEK_TRY_AS(const auto charge_row, repo::restaurant::service_charge_line(connection, header.uuid), from_db);
  const OrderedLines ordered = order_receipt_lines(sale, bill_lines, charge_row);

  ReceiptDoc doc;
  // An online receipt address wins over the SMS notice, which also needs a customer and the
  // setting. If neither applies, the link keeps its default.
  if (header.server_receipt_url)
    doc.link = receipt_link::Online{*header.server_receipt_url};
  else if (customer && settings.receipt_sms_link)
    doc.link = receipt_link::BySms{};
  doc.business_name = business_name(settings, device);
  doc.branch_name = branch;
  doc.header_lines = settings.receipt_header_lines;
  doc.footer_lines = settings.receipt_footer_lines;
  doc.receipt_number = header.receipt_number;
  doc.created_at = printable_moment(header.created_at);
  doc.cashier_name = cashier ? cashier->name : "";

  for (const OrderedLine& entry : ordered.printed) {
    const SaleLineRow& line = *entry.line;
    const TabLine* bill_line = nullptr;
    if (auto found = std::ranges::find(bill_lines, line.uuid, &TabLine::uuid); found != bill_lines.end())
      bill_line = &*found;
    ReceiptDocLine printed;
    // An option takes its name from the bill line, while dishes and retail lines keep the name
    // stored with the sale.
    printed.name = entry.is_option && bill_line != nullptr ? bill_line->name : line.name;
    if (entry.is_option) {
      VORLEK_TRY(printed.quantity, option_quantity(connection, line, bill_line));
    } else {
      printed.quantity = quantity_text(line.quantity.thousandths);
    }
    // per_unit comes first, then the unit symbol. "pc" is suppressed, so goods counted in pieces
    // print without a unit.
    if (line.per_unit)
      printed.unit = line.per_unit;
    else if (line.unit_symbol && *line.unit_symbol != "pc")
      printed.unit = line.unit_symbol;
    // An offer that is no longer among the loaded ones leaves the name unset; its discount is
    // still copied below.
    if (line.offer_uuid)
      if (auto offer = std::ranges::find(offers, *line.offer_uuid, &Offer::uuid); offer != offers.end())
        printed.offer_name = offer->name;
    printed.unit_price_cents = line.unit_price_cents;
    printed.amount_cents = line.price_cents;
    // Staff and reward discounts are merged into one figure, while offer and promotion discounts
    // keep their own fields.
    printed.discount_cents = line.staff_discount_cents + line.reward_discount_cents;
    printed.offer_discount_cents = line.offer_discount_cents;
    printed.promotion_discount_cents = line.promotion_discount_cents;
    printed.is_deposit = line.deposit_for_line_uuid.has_value();
    printed.is_option = entry.is_option;
    doc.lines.push_back(std::move(printed));
    // The contents of a package follow their line directly and carry only a name and a quantity,
    // with no price of their own.
    for (const PackageItem& part : line.package_items) {
      ReceiptDocLine item;
      item.name = part.name;
      // The part's quantity is a plain count and the line's is in thousandths, so the product is
      // already in thousandths: 2 per package times 3000 gives 6000, printed as 6.
      item.quantity = quantity_text(saturating_product(part.quantity, line.quantity.thousandths));
      item.is_package_item = true;
      doc.lines.push_back(std::move(item));
    }
  }

  for (const SalePromotionRow& promotion : sale.promotions)
    if (promotion.discount_cents > 0) doc.promotions.push_back({promotion.name, promotion.discount_cents});
  // Only redemptions not tied to a line are summed here; a line's reward discount is already in
  // that line's discount_cents.
  for (const SaleRedemptionRow& redemption : sale.redemptions)
    if (!redemption.line_position) doc.rewards_cents += redemption.discount_cents;
  doc.subtotal_cents = header.subtotal_cents;
  if (ordered.service_charge != nullptr) {
    // The charge is listed separately, so it must leave the subtotal or it would show twice: a
    // subtotal of 1100 with a charge of 100 prints as 1000 and 100. The total is taken from the
    // header unchanged.
    doc.subtotal_cents -= ordered.service_charge->price_cents;
    doc.service_charge = ReceiptServiceCharge{ordered.service_charge->name, ordered.service_charge->price_cents};
  }
  doc.offer_savings_cents = header.offer_discount_cents;
  doc.promotion_savings_cents = header.promotion_discount_cents;
  doc.discount_cents = header.sale_discount_cents;
  doc.total_cents = header.total_cents;
  doc.change_cents = header.change_cents;
  doc.prices_include_tax = header.prices_include_tax;
  doc.voided = header.status == SaleStatus::Voided;
  doc.tax_lines = std::move(taxes);
  for (const SalePaymentRow& payment : sale.payments) {
    // The amount handed over is passed on only for cash that led to change; for other payments it
    // would add nothing to the amount itself.
    const bool gave_change = payment.method == pricing::PaymentMethod::Cash && payment.change_cents > 0;
    doc.payments.push_back({payment_label(payment.method), payment.reference, payment.amount_cents,
                            payment.status == TenderStatus::Pending,
                            gave_change ? payment.tendered_cents : std::nullopt});
  }
  if (customer) doc.customer = receipt_customer(*customer, sale, device);
  // copy_printed_at_ms has no effect on a first print, and copy_printed_at stays unset there.
  if (copy) doc.copy_printed_at = printable_moment(copy_printed_at_ms);
  doc.time_zone = settings.time_zone;
  doc.show_points = settings.receipt_show_points;
  return doc;
}

std::expected<QueuedPrint, errors::PosError> print_sale_receipt(db::Connection& transaction, const SaleRecord& sale,
                                                                bool copy, std::int64_t copy_printed_at_ms,
                                                                bool open_drawer) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(transaction));
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(transaction), errors::from_db);
  return print_sale_receipt(transaction, sale, copy, copy_printed_at_ms, open_drawer, settings, device);
}

std::expected<QueuedPrint, errors::PosError> print_sale_receipt(db::Connection& transaction, const SaleRecord& sale,
                                                                bool copy, std::int64_t copy_printed_at_ms,
                                                                bool open_drawer, const settings::Settings& settings,
                                                                const DeviceState& device) {
  using errors::from_db;
  VORLEK_TRY(const ReceiptDoc doc, receipt_doc(transaction, sale, copy, copy_printed_at_ms, settings, device));
  const std::vector<Block> blocks = receipt::receipt_blocks(doc);
  // Read once and passed on to queue_print, so the stored receipt and the print job rest on the
  // same printer.
  VORLEK_TRY_AS(const auto printer, repo::printers::default_for_role(transaction, "receipt"), from_db);
  // Only the first print is stored. A copy leaves the stored receipt as it was, so its copy mark
  // does not get into that record.
  if (!copy) {
    repo::sales::StoredReceipt stored;
    stored.blocks = block_list::to_json(blocks);
    // The floor of 16 repeats the one in layout_options, and 48 is the preview width queue_print
    // uses without a printer. Change them together, or the stored width will differ from the one
    // used for the layout.
    stored.characters_per_line = printer ? std::max<std::int64_t>(printer->characters_per_line, 16) : 48;
    stored.supports_qr = printer ? printer->supports_qr : true;
    stored.printed_on_paper = printer.has_value();
    // Stored before the job is queued. If queue_print then fails, this write is still part of the
    // open transaction, so the caller has to roll back to drop it.
    VORLEK_TRY_VOID_AS(repo::sales::save_receipt(transaction, sale.header.uuid, stored, time_util::now_ms()), from_db);
  }
  return queue_print(transaction, copy ? "receipt_copy" : "receipt", sale.header.uuid, blocks, open_drawer, printer);
}

// The caller supplies the reason, the names and the time of the void; from the sale come its uuid,
// receipt number, lines and total. Unlike a receipt, the slip's blocks are not stored with
// save_receipt.
std::expected<QueuedPrint, errors::PosError> queue_void_slip(db::Connection& transaction, const SaleRecord& sale,
                                                             const std::string& reason, const std::string& cashier_name,
                                                             const std::optional<std::string>& manager_name,
                                                             std::int64_t voided_at_ms) {
  using namespace receipt_printing_detail;
  using namespace printing::shapes;
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(transaction));
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(transaction), from_db);
  // The moment is shown in the time zone of the settings, and one outside the printable range
  // appears as the start of 1970.
  const std::string voided_at =
      printing::format_local_time(printable_moment(voided_at_ms), printing::document_zone(settings.time_zone));

  std::vector<Block> blocks;
  blocks.push_back(centred(business_name(settings, device)));
  blocks.push_back(big("VOID"));
  blocks.push_back(divider());
  blocks.push_back(row("Receipt", sale.header.receipt_number));
  blocks.push_back(row("Voided at", voided_at));
  blocks.push_back(row("Till", device.device_name));
  blocks.push_back(row("Cashier", cashier_name));
  if (manager_name) blocks.push_back(row("Approved by", *manager_name));
  blocks.push_back(divider());
  // Lines go out in stored order without the grouping of a receipt, so a service charge or deposit
  // appears as an ordinary line with its net amount.
  for (const SaleLineRow& line : sale.lines)
    blocks.push_back(row(quantity_text(line.quantity.thousandths) + " x " + line.name,
                         printing::format_amount(line.net_cents)));
  blocks.push_back(divider());
  blocks.push_back(row("Total voided", printing::format_amount(sale.header.total_cents), true));
  blocks.push_back(text("Reason: " + reason));
  finish(blocks);
  // Passes false for the drawer, so a void slip never sends a pulse, and uses the overload that
  // looks up the printer itself.
  return queue_print(transaction, "void_slip", sale.header.uuid, blocks, false);
}

}  // namespace printing_ops
