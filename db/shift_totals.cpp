/*
 * Computes one shift's aggregates in SQL so that a large sum cannot overflow on the way. Each sum
 * arrives as two columns, the high and the low 32 bits, which are joined in wide arithmetic and
 * then checked against the 64-bit range. A sum that does not fit is named in `unknown` instead of
 * failing the read; totals fills that set and expected_cash_cents consults it before adding
 * anything. totals makes several separate reads and opens no transaction, so one consistent
 * picture across them depends on the caller's.
 */
#include "db/shift_totals.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <utility>

#include "db/rows.hpp"
#include "records/money.hpp"

namespace repo::shifts {

namespace {

// A key without rows reads as 0. So does one dropped as unknown, which is why expected_cash_cents
// rules those out before it calls this.
std::int64_t entry(const std::map<std::string, std::int64_t>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// Only ?1 is bound, so the shift must be the query's single parameter, and the selected columns
// must come in the order of Ts.
template <class... Ts>
std::expected<std::vector<std::tuple<Ts...>>, db::DbError> rows_of(db::Connection& conn, std::string_view sql,
                                                                   std::string_view shift_uuid) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, shift_uuid); !b) return std::unexpected(b.error());
  return db::collect_rows<Ts...>(*stmt);
}

// Adds one group's sum to sums[key]; a sum not known, or one that leaves the range, makes the entry unknown
// as `<map>:<key>`.
void add_sum(std::map<std::string, std::int64_t>& sums, std::set<std::string>& unknown, std::string_view map,
             const std::string& key, std::optional<std::int64_t> sum) {
  const std::string name = std::string(map) + ":" + key;
  // Unknown is final for a key: a later group of the same key would otherwise start again from 0
  // and pass off part of the sum as the whole.
  if (unknown.contains(name)) return;
  // The subscript starts a new key at 0, so a group that sums to 0 still gets its entry. On
  // failure the erase also removes what earlier groups had added.
  if (!sum || !money::add_to(sums[key], *sum)) {
    sums.erase(key);
    unknown.insert(name);
  }
}

// Counts and sums per method or kind, from rows of (key, count, high, low) of a wide sum.
std::expected<std::int64_t, db::DbError> add_grouped(db::Connection& conn, std::string_view sql,
                                                     std::string_view shift_uuid, std::string_view map,
                                                     std::map<std::string, std::int64_t>& sums,
                                                     std::set<std::string>& unknown) {
  auto rows = rows_of<std::string, std::int64_t, std::int64_t, std::int64_t>(conn, sql, shift_uuid);
  if (!rows) return std::unexpected(rows.error());
  std::int64_t count = 0;
  for (auto& [key, n, high, low] : *rows) {
    // Rows are counted even when their sum turns out unknown, so the count stays exact.
    count += n;
    add_sum(sums, unknown, map, key, wide_sum(high, low));
  }
  return count;
}

// The one row of an aggregate over the shift (bound as ?1), every column an integer.
std::expected<std::vector<std::int64_t>, db::DbError> one_row(db::Connection& conn, const std::string& sql,
                                                              std::string_view shift_uuid) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, shift_uuid); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // Sized from the statement and filled with zeros, so callers can index each column they selected
  // even if no row comes back.
  std::vector<std::int64_t> values(static_cast<std::size_t>(stmt->column_count()), 0);
  if (!*row) return values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto v = db::read_column<std::int64_t>(*stmt, static_cast<int>(i));
    if (!v) return std::unexpected(v.error());
    values[i] = *v;
  }
  return values;
}

// A wide sum that must be a number: beyond the range it is held at the nearer edge and named unknown.
std::int64_t held_sum(std::set<std::string>& unknown, const char* name, std::int64_t high, std::int64_t low) {
  // Widened before the multiplication, since the product itself may already lie outside 64 bits.
  // The exact value is needed twice: to test the range and to pick the edge it is held at.
  const money::Wide exact = money::Wide{high} * (money::Wide{1} << 32) + low;
  if (!money::fits(exact)) unknown.insert(name);
  return money::saturate(exact);
}

}  // namespace

// The shift keeps the sign and the mask leaves a low half that is never negative, so negative
// values survive the split: -5 gives -1 and 4294967291, and -1 * 4294967296 + 4294967291 is -5
// again. COALESCE turns the NULL that sum gives over no rows into 0. The column text goes into the
// SQL as it stands, so pass a column name, not input.
std::string wide_sum_sql(std::string_view column) {
  const std::string c(column);
  return "COALESCE(sum((" + c + ") >> 32), 0), COALESCE(sum((" + c + ") & 4294967295), 0)";
}

std::optional<std::int64_t> wide_sum(std::int64_t high, std::int64_t low) {
  return money::narrow(money::Wide{high} * (money::Wide{1} << 32) + low);
}

std::optional<std::int64_t> ShiftTotals::expected_cash_cents(const Shift& shift, const ShiftTotals& totals) {
  // Only the six sums that move cash matter here; an unknown card or category sum does not stop
  // the calculation.
  for (const char* term : {"payments:cash", "cash_events:pay_in", "refunds:cash", "deposit_refunds:cash",
                           "cash_events:pay_out", "cash_events:drop"})
    if (totals.unknown.contains(term)) return std::nullopt;
  // With a float of 10000, cash payments 25000, pay-ins 2000, refunds 1500, deposit refunds 500,
  // pay-outs 3000 and drops 20000, the drawer should hold 12000.
  std::int64_t cash = shift.opening_float_cents;
  const bool fits = money::add_to(cash, entry(totals.payments_by_method, "cash")) &&
                    money::add_to(cash, entry(totals.cash_events_by_kind, "pay_in")) &&
                    money::take_from(cash, entry(totals.refunds_by_method, "cash")) &&
                    money::take_from(cash, entry(totals.deposit_refunds_by_method, "cash")) &&
                    money::take_from(cash, entry(totals.cash_events_by_kind, "pay_out")) &&
                    money::take_from(cash, entry(totals.cash_events_by_kind, "drop"));
  if (!fits) return std::nullopt;
  return cash;
}

std::expected<ShiftTotals, db::DbError> totals(db::Connection& conn, std::string_view shift_uuid) {
  ShiftTotals t;

  // Each column's sum as its two wide halves, after the count.
  const auto sums_sql = [](std::initializer_list<std::string_view> columns, std::string_view status) {
    std::string sql = "SELECT count(*)";
    for (std::string_view c : columns) sql += ", " + wide_sum_sql(c);
    return sql + " FROM sales WHERE shift_uuid = ?1 AND status = '" + std::string(status) + "'";
  };
  auto sales = one_row(conn,
                       sums_sql({"subtotal_cents", "offer_discount_cents", "staff_discount_cents",
                                 "reward_discount_cents", "tax_cents", "total_cents", "promotion_discount_cents"},
                                "completed"),
                       shift_uuid);
  if (!sales) return std::unexpected(sales.error());
  const auto& s = *sales;
  t.sale_count = s[0];
  // The order must match the column list given to sums_sql, because entry i reads columns 1 + 2i
  // and 2 + 2i after the count: tax, at i = 4, takes columns 9 and 10. A swap in one list alone
  // would put sums into the wrong fields without an error.
  const std::pair<const char*, std::int64_t ShiftTotals::*> sale_sums[] = {
      {"sales:subtotal", &ShiftTotals::subtotal_cents},
      {"sales:offer_discount", &ShiftTotals::offer_discount_cents},
      {"sales:staff_discount", &ShiftTotals::staff_discount_cents},
      {"sales:reward_discount", &ShiftTotals::reward_discount_cents},
      {"sales:tax", &ShiftTotals::tax_cents},
      {"sales:total", &ShiftTotals::total_cents},
      {"sales:promotion_discount", &ShiftTotals::promotion_discount_cents},
  };
  for (std::size_t i = 0; i < std::size(sale_sums); ++i)
    t.*sale_sums[i].second = held_sum(t.unknown, sale_sums[i].first, s[1 + 2 * i], s[2 + 2 * i]);

  auto voided = one_row(conn, sums_sql({"total_cents"}, "voided"), shift_uuid);
  if (!voided) return std::unexpected(voided.error());
  t.voided_count = (*voided)[0];
  t.voided_total_cents = held_sum(t.unknown, "voided:total", (*voided)[1], (*voided)[2]);

  auto payments = rows_of<std::string, std::string, std::int64_t, std::int64_t>(
      conn,
      "SELECT p.method, p.status, " + wide_sum_sql("p.amount_cents") + " FROM sale_payments p "
      "JOIN sales s ON s.uuid = p.sale_uuid WHERE s.shift_uuid = ?1 AND s.status = 'completed' "
      "GROUP BY p.method, p.status",
      shift_uuid);
  if (!payments) return std::unexpected(payments.error());
  // Pending payments of all methods share one key, so 500 pending in cash and 700 pending by card
  // make 1200 and neither reaches payments_by_method or the expected cash. The other statuses of a
  // method are added together, which is why add_sum may meet the same key twice.
  std::map<std::string, std::int64_t> pending;
  for (auto& [method, status, high, low] : *payments) {
    if (status == "pending")
      add_sum(pending, t.unknown, "payments", "pending", wide_sum(high, low));
    else
      add_sum(t.payments_by_method, t.unknown, "payments", method, wide_sum(high, low));
  }
  t.pending_payment_cents = entry(pending, "pending");

  // The LEFT JOINs keep lines whose item or category is missing; an inner join would drop their
  // money from the list. Grouping by name merges categories that share a name.
  auto categories = rows_of<std::string, std::int64_t, std::int64_t>(
      conn,
      "SELECT COALESCE(c.name, ''), " + wide_sum_sql("l.net_cents") + " FROM sale_lines l "
      "JOIN sales s ON s.uuid = l.sale_uuid "
      "LEFT JOIN catalogue_items i ON i.uuid = l.item_uuid "
      "LEFT JOIN catalogue_categories c ON c.uuid = i.category_uuid "
      "WHERE s.shift_uuid = ?1 AND s.status = 'completed' "
      "GROUP BY COALESCE(c.name, '')",
      shift_uuid);
  if (!categories) return std::unexpected(categories.error());
  for (auto& [name, high, low] : *categories) {
    // Each name comes in exactly one row, so the joined halves are the final sum and no running
    // total is needed.
    if (const auto cents = wide_sum(high, low))
      t.categories.push_back({std::move(name), *cents});
    else
      t.unknown.insert("categories:" + name);
  }
  // GROUP BY promises no order. Names are unique in this list, so comparing them on equal amounts
  // fixes the order completely.
  std::ranges::sort(t.categories, [](const CategoryNet& a, const CategoryNet& b) {
    return a.net_cents != b.net_cents ? a.net_cents > b.net_cents : a.name < b.name;
  });

  // Returns are chosen by the shift on the return row itself, not by the shift of the sale, so a
  // refund counts where it was recorded.
  auto returns = add_grouped(conn,
                             "SELECT refund_method, count(*), " + wide_sum_sql("refund_cents") +
                                 " FROM sale_returns WHERE shift_uuid = ?1 GROUP BY refund_method",
                             shift_uuid, "refunds", t.refunds_by_method, t.unknown);
  if (!returns) return std::unexpected(returns.error());
  t.return_count = *returns;

  auto deposit_refunds = add_grouped(conn,
                                     "SELECT refund_method, count(*), " + wide_sum_sql("amount_cents") +
                                         " FROM deposit_refunds WHERE shift_uuid = ?1 GROUP BY refund_method",
                                     shift_uuid, "deposit_refunds", t.deposit_refunds_by_method, t.unknown);
  if (!deposit_refunds) return std::unexpected(deposit_refunds.error());
  t.deposit_refund_count = *deposit_refunds;

  // Not read through add_grouped, which gives one count over all kinds: here the count of
  // "no_sale" alone is wanted.
  auto events = rows_of<std::string, std::int64_t, std::int64_t, std::int64_t>(
      conn,
      "SELECT kind, count(*), " + wide_sum_sql("amount_cents") + " FROM cash_events WHERE shift_uuid = ?1 "
      "GROUP BY kind",
      shift_uuid);
  if (!events) return std::unexpected(events.error());
  for (auto& [kind, count, high, low] : *events) {
    add_sum(t.cash_events_by_kind, t.unknown, "cash_events", kind, wide_sum(high, low));
    if (kind == "no_sale") t.no_sale_count = count;
  }

  return t;
}

}  // namespace repo::shifts
