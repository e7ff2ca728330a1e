/*
 * Builds the block lists of a kitchen ticket and of a guest bill, from top to bottom in printing
 * order. Nothing is measured or encoded here: each line picks a style through a small helper, and
 * wrapping is left to whoever turns the blocks into output. Optional details that are absent or
 * blank add no block, so they leave no empty line behind. Amounts are printed as the document
 * gives them; the one sum worked out here is what remains to pay on a bill. Both lists end through
 * `finish`, which supplies the feed and the cut.
 */
#include "printing/kitchen.hpp"

#include <algorithm>
#include <string>

#include "printing/document_blocks.hpp"
#include "printing/print_texts.hpp"
#include "records/money.hpp"
#include "records/upper_case.hpp"
#include "records/utf8_text.hpp"

namespace kitchen {
namespace {

using namespace printing::shapes;
using printing::format_amount;

constexpr std::string_view kNotAReceipt = "THIS IS NOT AN OFFICIAL RECEIPT";

// The three flags are bold, double height, double width, in the order of `Block::Text`. They are
// all `bool`, so swapping two still compiles and only shows on paper.
Block styled(std::string content, Align align, bool bold, bool double_height, bool double_width) {
  return {Block::Text{std::move(content), align, bold, double_height, double_width}};
}

// Bold and double height at the left: what the cook reads from a distance.
Block loud(std::string content) { return styled(std::move(content), Align::Left, true, true, false); }

Block centred_bold(std::string content) { return styled(std::move(content), Align::Centre, true, false, false); }

}  // namespace

std::vector<Block> ticket_blocks(const TicketDoc& doc) {
  std::vector<Block> blocks;
  // The heading stands above the station name so that it is read first. Any other kind starts
  // directly with the station.
  if (doc.kind == TicketKind::Void) blocks.push_back(big("VOID"));
  if (doc.kind == TicketKind::Reprint) blocks.push_back(big("REPRINT"));
  blocks.push_back(big(utf8::to_upper(doc.station_name)));
  if (doc.ticket_number)
    blocks.push_back(styled("Ticket " + std::to_string(*doc.ticket_number), Align::Centre, true, true, false));
  blocks.push_back(loud(doc.place));
  // No line for an unknown or zero count; 1 gives "1 guest" and 4 gives "4 guests".
  if (doc.covers && *doc.covers > 0)
    blocks.push_back(text(std::to_string(*doc.covers) + (*doc.covers == 1 ? " guest" : " guests")));
  for (const std::string& note : doc.notes) {
    // Trimmed before the test, so a note of blanks alone is dropped instead of printing an empty
    // loud line.
    const std::string_view kept = utf8::trim(note);
    if (!kept.empty()) blocks.push_back(loud(utf8::to_upper(kept)));
  }
  blocks.push_back(text("Waiter: " + doc.waiter));
  blocks.push_back(text("Sent: " + printing::format_local_time(doc.sent_at, printing::document_zone(doc.time_zone))));
  // The first course is not announced: a course of 1 prints nothing, 2 prints "COURSE 2".
  if (doc.course && *doc.course >= 2) blocks.push_back(loud("COURSE " + std::to_string(*doc.course)));
  blocks.push_back(divider());

  for (const TicketDocLine& line : doc.lines) {
    blocks.push_back(loud(line.quantity + " x " + line.name));
    for (const std::string& modifier : line.modifiers) blocks.push_back(bold_text("   + " + modifier));
    if (line.seat) blocks.push_back(text("   Seat " + std::to_string(*line.seat)));
    if (line.note) {
      const std::string_view kept = utf8::trim(*line.note);
      if (!kept.empty()) blocks.push_back(bold_text("   Note: " + std::string(kept)));
    }
  }
  // Depends on the reason alone, not on the ticket's kind. The divider is added inside the inner
  // test, so a blank reason does not leave a divider with nothing under it.
  if (doc.void_reason) {
    const std::string_view kept = utf8::trim(*doc.void_reason);
    if (!kept.empty()) {
      blocks.push_back(divider());
      blocks.push_back(bold_text("Reason: " + std::string(kept)));
    }
  }
  // Must stay last: the ESC/POS renderer adds no feed or cut of its own, so without it the paper
  // would stay in the printer uncut.
  finish(blocks);
  return blocks;
}

std::vector<Block> bill_blocks(const BillDoc& doc) {
  std::vector<Block> blocks;
  blocks.push_back(big(doc.business_name));
  for (const std::string& line : doc.header_lines) blocks.push_back(centred(line));
  blocks.push_back(divider());
  blocks.push_back(centred_bold(std::string(kNotAReceipt)));
  blocks.push_back(divider());
  blocks.push_back(bold_text(doc.place));
  for (const std::string& note : doc.notes) {
    const std::string_view kept = utf8::trim(note);
    if (!kept.empty()) blocks.push_back(bold_text(std::string(kept)));
  }
  blocks.push_back(row("Bill", doc.receipt_number));
  blocks.push_back(row("Waiter", doc.waiter));
  if (doc.covers && *doc.covers > 0) blocks.push_back(row("Guests", std::to_string(*doc.covers)));
  blocks.push_back(row("Printed", printing::format_local_time(doc.printed_at, printing::document_zone(doc.time_zone))));
  blocks.push_back(divider());

  for (const BillDocLine& line : doc.lines) {
    blocks.push_back(row(line.quantity + " x " + line.name, format_amount(line.amount_cents)));
    // A modifier without a price shows its name with an empty right column, not a zero amount.
    for (const BillDocModifier& modifier : line.modifiers)
      blocks.push_back(
          row("   " + modifier.name, modifier.price_cents == 0 ? "" : format_amount(modifier.price_cents)));
  }
  blocks.push_back(divider());

  // Tax added on top of the prices stands between the subtotal and the total; tax already inside them
  // after the totals.
  const bool tax_on_top = doc.tax && doc.tax->label == "VAT";
  // The subtotal appears only when something stands between it and the total; otherwise it would
  // be the total printed twice. The label decides where tax goes: exactly "VAT" is listed here,
  // any other label in a row after the totals.
  if (doc.discount || doc.service_charge || tax_on_top) {
    blocks.push_back(row("Subtotal", format_amount(doc.subtotal_cents)));
    // The minus sign is put on here, so the discount has to arrive as a positive amount. The same
    // goes for the deposit and the phone payment below.
    if (doc.discount) blocks.push_back(row(doc.discount->label, "-" + format_amount(doc.discount->amount_cents)));
    if (doc.service_charge)
      blocks.push_back(row(doc.service_charge->label, format_amount(doc.service_charge->amount_cents)));
    if (tax_on_top) blocks.push_back(row("VAT", format_amount(doc.tax->amount_cents)));
  }
  blocks.push_back(row("TOTAL", format_amount(doc.total_cents), true));
  if (doc.deposit_cents > 0 || doc.phone_paid_cents > 0) {
    // Starts from the total, which already includes whatever stood above it, and takes off only
    // what has been paid.
    money::Wide to_pay = doc.total_cents;
    if (doc.deposit_cents > 0) {
      blocks.push_back(row("Deposit", "-" + format_amount(doc.deposit_cents)));
      to_pay -= doc.deposit_cents;
    }
    if (doc.phone_paid_cents > 0) {
      blocks.push_back(row("Paid on a phone", "-" + format_amount(doc.phone_paid_cents)));
      to_pay -= doc.phone_paid_cents;
    }
    // Never below zero: a total of 100,000 cents with a deposit of 80,000 and 30,000 paid by phone
    // leaves -10,000, printed as zero. The clamp comes before `saturate` brings the wide value
    // back to an ordinary amount.
    blocks.push_back(row("TO PAY", format_amount(money::saturate(std::max<money::Wide>(to_pay, 0))), true));
  }
  if (doc.tax && !tax_on_top) blocks.push_back(row(doc.tax->label, format_amount(doc.tax->amount_cents)));

  // A single share is no split, so the section needs at least two. With three shares the rows read
  // "Guest 1 of 3" to "Guest 3 of 3"; they are printed as given and not checked against the total.
  if (doc.guest_shares_cents.size() >= 2) {
    blocks.push_back(divider());
    const std::string of = " of " + std::to_string(doc.guest_shares_cents.size());
    for (std::size_t i = 0; i < doc.guest_shares_cents.size(); ++i)
      blocks.push_back(row("Guest " + std::to_string(i + 1) + of, format_amount(doc.guest_shares_cents[i])));
  }
  blocks.push_back(divider());
  blocks.push_back(centred_bold(std::string(kNotAReceipt)));
  finish(blocks);
  return blocks;
}

}  // namespace kitchen
