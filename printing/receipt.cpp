/*
 * Lays out a sale's receipt from top to bottom as blocks: heading, sold lines, totals, payments,
 * customer and footer. receipt_blocks appends everything to one vector, so the order of its
 * statements is the order on paper, and line_adjustments adds a line's reductions straight after
 * that line. Totals are not worked out or checked here: the amounts come ready from the document
 * and only receive a sign and a text.
 */
#include "printing/receipt.hpp"

#include <string>
#include <variant>

#include "printing/document_blocks.hpp"
#include "printing/print_texts.hpp"

namespace receipt {
namespace {

using namespace printing::shapes;
using printing::format_amount;

}  // namespace

// Appends to the caller's blocks, so it has to be called right after the row the reductions belong
// to. The document holds reductions as positive cents and the minus is put on here: 500 prints as
// -5.00. The caller shifts the rows either with spaces in the prefix or with the indent.
void line_adjustments(std::vector<Block>& blocks, const ReceiptDocLine& line, std::string_view prefix,
                      std::uint8_t indent) {
  const std::string lead(prefix);
  if (line.offer_discount_cents > 0)
    blocks.push_back(row(line.offer_name ? lead + "Offer: " + *line.offer_name : lead + "Offer",
                         format_amount(-line.offer_discount_cents), false, indent));
  if (line.promotion_discount_cents > 0)
    blocks.push_back(row(lead + "Promotion", format_amount(-line.promotion_discount_cents), false, indent));
  if (line.discount_cents > 0)
    blocks.push_back(row(lead + "Discount", format_amount(-line.discount_cents), false, indent));
}

std::vector<Block> receipt_blocks(const ReceiptDoc& doc) {
  const pricing::TimeZone zone = printing::document_zone(doc.time_zone);
  std::vector<Block> blocks;

  // A reprint is marked above everything else with its own moment; the Date row further down still
  // shows when the sale was made.
  if (doc.copy_printed_at) {
    blocks.push_back(big("COPY"));
    blocks.push_back(centred("Reprinted " + printing::format_local_time(*doc.copy_printed_at, zone)));
  }
  if (doc.voided) blocks.push_back(big("VOIDED"));
  blocks.push_back(big(doc.business_name));
  blocks.push_back(centred(doc.branch_name));
  for (const std::string& line : doc.header_lines) blocks.push_back(centred(line));
  blocks.push_back(divider());
  blocks.push_back(row("Receipt", doc.receipt_number));
  blocks.push_back(row("Date", printing::format_local_time(doc.created_at, zone)));
  blocks.push_back(row("Served by", doc.cashier_name));
  blocks.push_back(divider());

  for (const ReceiptDocLine& line : doc.lines) {
    // Deposit is tested first, so a line that is also flagged as an option prints as a deposit:
    // with its unit price and without reduction rows.
    if (line.is_deposit) {
      blocks.push_back(row("  " + line.name + " " + line.quantity + " x " + format_amount(line.unit_price_cents),
                           format_amount(line.amount_cents)));
    } else if (line.is_option || line.is_package_item) {
      // The quantity is text and is compared as text, so only exactly "1" is left out. An option
      // that costs nothing keeps its row but has an empty right column instead of 0.00.
      blocks.push_back(row(line.quantity == "1" ? line.name : line.quantity + " x " + line.name,
                           line.amount_cents != 0 ? format_amount(line.amount_cents) : "", false, 2));
      line_adjustments(blocks, line, "", 4);
    } else {
      blocks.push_back(text(line.name));
      // The name has a text block to itself and the calculation goes below it, for example "  2.5
      // kg x 120.00" on the left and 300.00 on the right.
      std::string left = "  " + line.quantity;
      if (line.unit) left += " " + *line.unit;
      left += " x " + format_amount(line.unit_price_cents);
      blocks.push_back(row(std::move(left), format_amount(line.amount_cents)));
      line_adjustments(blocks, line, "  ", 0);
    }
  }
  blocks.push_back(divider());

  blocks.push_back(row("Subtotal", format_amount(doc.subtotal_cents)));
  if (doc.offer_savings_cents > 0) blocks.push_back(row("Offer savings", format_amount(-doc.offer_savings_cents)));
  // Each named promotion gets a row whatever its amount, unlike the other reductions here, which
  // need an amount above zero.
  for (const ReceiptPromotion& promotion : doc.promotions)
    blocks.push_back(row("Promotion: " + promotion.name, format_amount(-promotion.discount_cents)));
  // The summed row stands in only when no promotion is named, so the named rows and their total do
  // not appear together.
  if (doc.promotions.empty() && doc.promotion_savings_cents > 0)
    blocks.push_back(row("Promotion savings", format_amount(-doc.promotion_savings_cents)));
  if (doc.discount_cents > 0) blocks.push_back(row("Discount", format_amount(-doc.discount_cents)));
  if (doc.rewards_cents > 0) blocks.push_back(row("Rewards", format_amount(-doc.rewards_cents)));
  if (doc.service_charge)
    blocks.push_back(row(doc.service_charge->name, format_amount(doc.service_charge->amount_cents)));
  // With the label "VAT" and the code "A" this reads "VAT included (A)" when prices include the
  // tax, and "VAT (A)" when they do not.
  for (const ReceiptTaxLine& tax : doc.tax_lines)
    blocks.push_back(row(tax.label + (doc.prices_include_tax ? " included" : "") + " (" + tax.code + ")",
                         format_amount(tax.tax_cents)));
  blocks.push_back(row("TOTAL KES", format_amount(doc.total_cents), true));
  for (const ReceiptPayment& payment : doc.payments) {
    std::string left = payment.label;
    if (payment.reference) left += " " + *payment.reference;
    if (payment.to_confirm) left += " (to confirm)";
    // What was handed over is shown when it is known, so that it agrees with the Change row:
    // 1,000.00 given for 850.00 prints 1,000.00 here and 150.00 as change.
    blocks.push_back(row(std::move(left), format_amount(payment.tendered_cents.value_or(payment.amount_cents))));
  }
  if (doc.change_cents > 0) blocks.push_back(row("Change", format_amount(doc.change_cents), true));

  if (doc.customer) {
    const ReceiptCustomer& customer = *doc.customer;
    blocks.push_back(divider());
    // Only the masked number goes into the blocks, with the name in front when there is one.
    const std::string masked = printing::mask_phone_number(customer.phone);
    blocks.push_back(row("Customer", customer.name ? *customer.name + " " + masked : masked));
    if (doc.show_points) {
      if (customer.points_used > 0) blocks.push_back(row("Points used", std::to_string(customer.points_used)));
      // Points earned may be missing or zero, and neither prints. A balance is treated
      // differently: zero still prints, and only a missing one is left out.
      if (customer.points_earned && *customer.points_earned > 0)
        blocks.push_back(row("Points earned (about)", std::to_string(*customer.points_earned)));
      if (customer.points_balance) {
        std::string balance = "Points balance " + std::to_string(*customer.points_balance);
        if (customer.points_balance_at)
          balance += " as at " + printing::format_local_time(*customer.points_balance_at, zone);
        blocks.push_back(text(std::move(balance)));
      }
    }
  }
  blocks.push_back(divider());

  for (const std::string& line : doc.footer_lines) blocks.push_back(centred(line));
  // A link that is neither of these two kinds adds nothing after the footer lines.
  if (const auto* online = std::get_if<receipt_link::Online>(&doc.link)) {
    blocks.push_back(centred("Your receipt online"));
    blocks.push_back({Block::Qr{online->address, 6}});
  } else if (std::holds_alternative<receipt_link::BySms>(doc.link)) {
    blocks.push_back(centred("Receipt link by SMS"));
  }
  finish(blocks);
  return blocks;
}

}  // namespace receipt
