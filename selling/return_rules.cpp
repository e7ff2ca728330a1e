/*
 * Turns a return request into refund rows in two steps. check_return refuses requests that may not
 * be taken and hands back the stored sale; compute_return then works out quantities, money and
 * stock against that sale and its earlier returns. Bottle deposits are added as extra rows before
 * anything is computed, so they pass the same checks as the rows asked for. Each row is paid the
 * share due for everything returned so far less what was already given back, so rounding
 * differences do not pile up.
 */
#include "selling/return_rules.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/device_state.hpp"
#include "db/rows.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "records/ids.hpp"
#include "records/money.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

namespace returns_ops {

namespace return_rules_detail {

using money::Wide;
using pricing::Quantity;

// A row of the return before it is checked: the quantity as asked for and the one used after rounding.
struct WantedRow {
  std::string line_uuid;
  Quantity requested;
  Quantity used;
  bool restock = false;
};

// The pointer points into sale.lines, so it holds only while the sale lives and its lines are not
// changed; null means the sale has no such line.
const SaleLineRow* find_line(const SaleRecord& sale, std::string_view uuid) {
  for (const SaleLineRow& line : sale.lines)
    if (line.uuid == uuid) return &line;
  return nullptr;
}

// Half up to hundredths of a unit.
Quantity round_to_hundredths(Quantity q) {
  // Widened before adding, so a quantity near the 64-bit limit cannot overflow. 1235 becomes 1240,
  // then 124, giving 1240 thousandths; 1234 gives 1230.
  Wide shifted = Wide{q.thousandths} + 5;
  Wide floored = shifted / 10;
  // Division truncates towards zero, so a negative value with a remainder has to go one lower:
  // -1236 gives -1231, then -123, lowered to -124, so -1240.
  if (shifted % 10 < 0) --floored;
  return Quantity{money::saturate(floored * 10)};
}

// Whether the unit the line was sold in allows decimals; an unknown unit or a failed read does not.
bool unit_allows_decimals(db::Connection& conn, const SaleLineRow& line) {
  // False covers three cases: the query failed, no row was found, or the column is zero.
  auto read = [&](std::string_view sql, const std::string& uuid) {
    auto value = repo::query_one_row(
        conn, sql, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, uuid);
    return value && value->has_value() && **value != 0;
  };
  // The sale unit decides alone when the line has one; a missing unit row does not fall back to
  // the item's stock unit.
  if (line.item_unit_uuid)
    return read(
        "SELECT u.allows_decimals FROM catalogue_item_units iu JOIN units u ON u.uuid = iu.unit_uuid "
        "WHERE iu.uuid = ?1",
        *line.item_unit_uuid);
  if (line.item_uuid)
    return read(
        "SELECT u.allows_decimals FROM catalogue_items i JOIN units u ON u.uuid = i.stock_unit_uuid "
        "WHERE i.uuid = ?1",
        *line.item_uuid);
  return false;
}

// What is due now out of `whole`, given that `returned` of `sold` has come back including this
// row. For 1000 cents on 3000 thousandths, returned 1000 at a time, the rows get 333, then 666 -
// 333 = 333, then 1000 - 666 = 334. The last piece takes the remainder because a complete return
// skips the division.
std::int64_t share(std::int64_t whole, std::int64_t so_far, bool partial, std::int64_t returned,
                   std::int64_t sold) {
  const Wide taken = partial ? Wide{whole} * Wide{returned} / Wide{sold} : Wide{whole};
  // If earlier rows already gave back more than the share due, this one gets nothing instead of a
  // negative amount.
  return money::saturate(std::max<Wide>(taken - Wide{so_far}, 0));
}

// The bottle-deposit rows that go back with their bottles, appended to `rows` (which holds the request).
void add_deposit_rows(const SaleRecord& sale, const std::map<std::string, ReturnedTotals>& history,
                      std::vector<WantedRow>& rows) {
  // Fixed before anything is appended, so the loops below see only the rows asked for and an added
  // deposit row is never treated as a parent.
  const std::size_t requested = rows.size();
  auto named = [&](std::string_view uuid) {
    for (std::size_t i = 0; i < requested; ++i)
      if (rows[i].line_uuid == uuid) return true;
    return false;
  };
  auto returned = [&](const std::string& uuid) {
    auto it = history.find(uuid);
    return it == history.end() ? 0 : it->second.quantity.thousandths;
  };
  std::map<std::string, std::int64_t> added;      // per deposit line, by this request
  std::map<std::string, std::int64_t> requested_before;  // per line, earlier rows of this request

  for (std::size_t i = 0; i < requested; ++i) {
    const SaleLineRow* parent = find_line(sale, rows[i].line_uuid);
    if (parent == nullptr) continue;
    const std::int64_t q = rows[i].used.thousandths;
    // A line named twice counts its earlier rows as returned, so its deposit is still given back in full.
    const Wide r = Wide{returned(parent->uuid)} + requested_before[parent->uuid];
    requested_before[parent->uuid] += q;
    const std::int64_t sold = parent->quantity.thousandths;
    const bool restock = rows[i].restock;

    for (const SaleLineRow& d : sale.lines) {
      if (d.deposit_for_line_uuid != parent->uuid) continue;
      // A deposit line the request names itself keeps the quantity asked for there; adding to it
      // here would return it twice.
      if (named(d.uuid) || sold < 1) continue;
      // What is left of the deposit line after earlier returns and after what this request has
      // already added.
      Wide free = Wide{d.quantity.thousandths} - returned(d.uuid) - added[d.uuid];
      if (free < 0) free = 0;
      // While some of the parent stays sold, only whole deposit units go back. With 6000 sold and
      // a deposit line of 6000, returning 2000 gives 6000 * 2000 / (6000 * 1000) = 2 units, so
      // 2000. Once the parent is fully returned this cap is skipped and all that is left of the
      // deposit goes back.
      if (r + q < sold) {
        const Wide whole_units = money::div_round(Wide{d.quantity.thousandths} * q, Wide{sold} * 1000);
        free = std::min(free, whole_units * 1000);
      }
      // A row of zero must not be added, because compute_return would refuse the whole request for
      // its quantity.
      if (free < 1) continue;
      const std::int64_t amount = money::saturate(free);
      added[d.uuid] += amount;
      auto existing = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(requested), rows.end(),
                                   [&](const WantedRow& row) { return row.line_uuid == d.uuid; });
      // One deposit line gets one row even when its parent is named twice. `requested` follows
      // `used`, as both go through the quantity checks later.
      if (existing != rows.end()) {
        existing->used.thousandths += amount;
        existing->requested = existing->used;
      } else {
        rows.push_back(WantedRow{d.uuid, Quantity{amount}, Quantity{amount}, restock});
      }
    }
  }
}

}  // namespace return_rules_detail

// Faults in the request itself are refused before the database is read, and the Returns feature is
// looked at last, so an unknown or voided sale is reported ahead of it.
std::expected<SaleRecord, errors::PosError> check_return(db::Connection& transaction, const ReturnInput& input) {
  namespace kinds = errors::kinds;
  if (utf8::trim(input.reason).empty()) return std::unexpected(errors::PosError{kinds::ReasonRequired{}});
  // With no lines the loop body never runs, so front() is not called on an empty vector; the empty
  // request is refused right after.
  for (const ReturnLineInput& line : input.lines)
    if (line.restock != input.lines.front().restock)
      return std::unexpected(errors::PosError{kinds::ReturnRestockMixed{}});
  if (input.lines.empty()) return std::unexpected(errors::PosError{kinds::ReturnLineUnknown{""}});

  VORLEK_TRY_VOID_AS(repo::device_state::require(transaction), errors::from_db);
  VORLEK_TRY_AS(std::optional<SaleRecord> sale, repo::sales::load_sale(transaction, input.sale_uuid),
                errors::from_db);
  if (!sale) return std::unexpected(errors::PosError{kinds::SaleNotFound{}});
  if (sale->header.status == SaleStatus::Voided) return std::unexpected(errors::PosError{kinds::SaleAlreadyVoided{}});

  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(transaction));
  if (!settings.features.contains(BusinessFeature::Returns))
    return std::unexpected(errors::PosError{kinds::ReturnsSwitchedOff{}});
  return std::move(*sale);
}

// Expects the sale that check_return gave back. The first row that fails ends the work with its
// error, so a caller never gets part of a return.
std::expected<ComputedReturn, errors::PosError> compute_return(db::Connection& connection, const SaleRecord& sale,
                                                               const std::vector<ReturnLineInput>& lines,
                                                               const std::string& return_uuid) {
  using namespace return_rules_detail;
  namespace kinds = errors::kinds;

  VORLEK_TRY_AS(const auto history, repo::sales::returned_lines(connection, sale.header.uuid), errors::from_db);
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(connection));
  const bool exact = settings.features.contains(BusinessFeature::ExactQuantities);

  std::vector<WantedRow> rows;
  rows.reserve(lines.size());
  for (const ReturnLineInput& line : lines)
    rows.push_back(WantedRow{line.line_uuid, line.quantity, exact ? line.quantity : round_to_hundredths(line.quantity),
                             line.restock});
  add_deposit_rows(sale, history, rows);

  // What each line has given back: earlier returns, then the rows of this request already computed, so a
  // line named twice returns no more than is left and its shares still add up.
  std::map<std::string, ReturnedTotals> so_far = history;
  const bool tax_on_top = !sale.header.prices_include_tax;

  ComputedReturn out;
  out.rows.reserve(rows.size());
  for (const WantedRow& row : rows) {
    const SaleLineRow* line = find_line(sale, row.line_uuid);
    if (line == nullptr) return std::unexpected(errors::PosError{kinds::ReturnLineUnknown{row.line_uuid}});
    // A reference, so the totals updated at the end of this pass are what a later row for the same
    // line starts from. A line without earlier returns gets a fresh entry.
    ReturnedTotals& before = so_far[line->uuid];
    const std::int64_t sold = line->quantity.thousandths;
    const std::int64_t q = row.used.thousandths;

    if (line->per_unit) {
      // A quantity that rounds to nothing would return the goods for no money.
      if (row.requested.thousandths <= 0 || q <= 0)
        return std::unexpected(errors::PosError{kinds::ReturnQuantityInvalid{line->uuid, false}});
    } else {
      bool whole = true;
      // With exact quantities a fraction is allowed if the line itself was sold in one, such as
      // 1500, or if its unit allows decimals. Without them, lines not sold per unit come back in
      // whole units only.
      if (exact) whole = sold % 1000 == 0 && !unit_allows_decimals(connection, *line);
      if (row.requested.thousandths <= 0 || (whole && row.requested.thousandths % 1000 != 0))
        return std::unexpected(errors::PosError{kinds::ReturnQuantityInvalid{line->uuid, whole}});
    }

    const Wide left = Wide{sold} - before.quantity.thousandths;
    if (Wide{q} > left)
      return std::unexpected(errors::PosError{
          kinds::ReturnQuantityTooHigh{line->uuid, Quantity{money::saturate(std::max<Wide>(left, 0))}}});

    const std::int64_t returned = before.quantity.thousandths + q;  // fits: at most sold
    // False when this row completes the line; share then pays out all that remains.
    const bool partial = sold > 0 && returned < sold;
    const std::int64_t discounts = money::saturate(
        Wide{line->offer_discount_cents} + line->promotion_discount_cents + line->staff_discount_cents +
        line->reward_discount_cents + line->sale_discount_share_cents);
    // Where tax was added on top of the prices, the customer paid it too and gets it back with the net.
    const std::int64_t paid =
        tax_on_top && line->tax_cents ? money::saturate(Wide{line->net_cents} + *line->tax_cents) : line->net_cents;

    ReturnLineRow computed;
    computed.uuid = ids::new_uuid();
    computed.return_uuid = return_uuid;
    computed.original_line_uuid = line->uuid;
    computed.quantity = row.used;
    computed.refund_cents = share(paid, before.refund_cents, partial, returned, sold);
    computed.discount_cents = share(discounts, before.discount_cents, partial, returned, sold);
    if (line->tax_cents) computed.tax_cents = share(*line->tax_cents, before.tax_cents, partial, returned, sold);
    // Scales the line's stock quantity by the part returned: 2000 sold that took 24000 from stock
    // gives 12000 for a return of 1000. The lower bound of 1 keeps the divisor from being zero.
    computed.stock_quantity = Quantity{money::saturate(
        money::div_round(Wide{q} * line->stock_quantity.thousandths, std::max<std::int64_t>(sold, 1)))};
    // Asking for restock is not enough: the line must track stock, and without exact quantities a
    // fraction such as 1500 is refunded but not put back.
    computed.restock = row.restock && line->tracks_stock && (exact || q % 1000 == 0);

    // Must follow the share calls above, which need the totals as they stood before this row.
    before.quantity.thousandths = returned;
    before.refund_cents = money::saturate(Wide{before.refund_cents} + computed.refund_cents);
    before.discount_cents = money::saturate(Wide{before.discount_cents} + computed.discount_cents);
    before.tax_cents = money::saturate(Wide{before.tax_cents} + computed.tax_cents.value_or(0));

    out.refund_cents = money::saturate(Wide{out.refund_cents} + computed.refund_cents);
    // The total stays empty until a row has tax, which keeps "no tax recorded" apart from a tax of
    // zero.
    if (computed.tax_cents) out.tax_cents = money::saturate(Wide{out.tax_cents.value_or(0)} + *computed.tax_cents);
    out.rows.push_back(std::move(computed));
  }
  return out;
}

}  // namespace returns_ops
