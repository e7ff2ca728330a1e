#include "db/shift_totals.hpp"

#include <tuple>

#include "db/rows.hpp"
#include "records/money.hpp"

namespace repo::shifts {

namespace {

db::DbError too_large(const std::string& what) {
  return db::DbError::invalid_data("the shift's " + what + " add up beyond the largest sum");
}

std::int64_t entry(const std::map<std::string, std::int64_t>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

template <class... Ts>
std::expected<std::vector<std::tuple<Ts...>>, db::DbError> rows_of(db::Connection& conn, std::string_view sql,
                                                                   std::string_view shift_uuid) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, shift_uuid); !b) return std::unexpected(b.error());
  return db::collect_rows<Ts...>(*stmt);
}

// Counts and sums per method or kind, from rows of (key, count, sum); `what` names the amounts ("refunds").
std::expected<std::int64_t, db::DbError> add_grouped(db::Connection& conn, std::string_view sql,
                                                     std::string_view shift_uuid, std::string_view what,
                                                     std::map<std::string, std::int64_t>& sums) {
  auto rows = rows_of<std::string, std::int64_t, std::int64_t>(conn, sql, shift_uuid);
  if (!rows) return std::unexpected(rows.error());
  std::int64_t count = 0;
  for (auto& [key, n, sum] : *rows) {
    count += n;
    if (!money::add_to(sums[key], sum)) return std::unexpected(too_large(key + " " + std::string(what)));
  }
  return count;
}

}  // namespace

std::expected<std::int64_t, db::DbError> ShiftTotals::expected_cash_cents(const Shift& shift,
                                                                          const ShiftTotals& totals) {
  std::int64_t cash = shift.opening_float_cents;
  const bool fits = money::add_to(cash, entry(totals.payments_by_method, "cash")) &&
                    money::add_to(cash, entry(totals.cash_events_by_kind, "pay_in")) &&
                    money::take_from(cash, entry(totals.refunds_by_method, "cash")) &&
                    money::take_from(cash, entry(totals.deposit_refunds_by_method, "cash")) &&
                    money::take_from(cash, entry(totals.cash_events_by_kind, "pay_out")) &&
                    money::take_from(cash, entry(totals.cash_events_by_kind, "drop"));
  if (!fits) return std::unexpected(too_large("cash movements"));
  return cash;
}

std::expected<ShiftTotals, db::DbError> totals(db::Connection& conn, std::string_view shift_uuid) {
  ShiftTotals t;

  auto sales = rows_of<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                       std::int64_t, std::int64_t>(
      conn,
      "SELECT count(*), COALESCE(sum(subtotal_cents), 0), COALESCE(sum(offer_discount_cents), 0), "
      "COALESCE(sum(staff_discount_cents), 0), COALESCE(sum(reward_discount_cents), 0), "
      "COALESCE(sum(tax_cents), 0), COALESCE(sum(total_cents), 0), COALESCE(sum(promotion_discount_cents), 0) "
      "FROM sales WHERE shift_uuid = ?1 AND status = 'completed'",
      shift_uuid);
  if (!sales) return std::unexpected(sales.error());
  if (!sales->empty())
    std::tie(t.sale_count, t.subtotal_cents, t.offer_discount_cents, t.staff_discount_cents,
             t.reward_discount_cents, t.tax_cents, t.total_cents, t.promotion_discount_cents) = sales->front();

  auto voided = rows_of<std::int64_t, std::int64_t>(
      conn,
      "SELECT count(*), COALESCE(sum(total_cents), 0) FROM sales WHERE shift_uuid = ?1 AND status = 'voided'",
      shift_uuid);
  if (!voided) return std::unexpected(voided.error());
  if (!voided->empty()) std::tie(t.voided_count, t.voided_total_cents) = voided->front();

  auto payments = rows_of<std::string, std::string, std::int64_t>(
      conn,
      "SELECT p.method, p.status, COALESCE(sum(p.amount_cents), 0) FROM sale_payments p "
      "JOIN sales s ON s.uuid = p.sale_uuid WHERE s.shift_uuid = ?1 AND s.status = 'completed' "
      "GROUP BY p.method, p.status",
      shift_uuid);
  if (!payments) return std::unexpected(payments.error());
  for (auto& [method, status, sum] : *payments) {
    const bool pending = status == "pending";
    if (!money::add_to(pending ? t.pending_payment_cents : t.payments_by_method[method], sum))
      return std::unexpected(too_large(pending ? std::string("pending payments") : method + " payments"));
  }

  auto categories = rows_of<std::string, std::int64_t>(
      conn,
      "SELECT COALESCE(c.name, ''), COALESCE(sum(l.net_cents), 0) AS cents FROM sale_lines l "
      "JOIN sales s ON s.uuid = l.sale_uuid "
      "LEFT JOIN catalogue_items i ON i.uuid = l.item_uuid "
      "LEFT JOIN catalogue_categories c ON c.uuid = i.category_uuid "
      "WHERE s.shift_uuid = ?1 AND s.status = 'completed' "
      "GROUP BY COALESCE(c.name, '') ORDER BY cents DESC, COALESCE(c.name, '')",
      shift_uuid);
  if (!categories) return std::unexpected(categories.error());
  for (auto& [name, cents] : *categories) t.categories.push_back({std::move(name), cents});

  auto returns = add_grouped(conn,
                             "SELECT refund_method, count(*), COALESCE(sum(refund_cents), 0) FROM sale_returns "
                             "WHERE shift_uuid = ?1 GROUP BY refund_method",
                             shift_uuid, "refunds", t.refunds_by_method);
  if (!returns) return std::unexpected(returns.error());
  t.return_count = *returns;

  auto deposit_refunds = add_grouped(conn,
                                     "SELECT refund_method, count(*), COALESCE(sum(amount_cents), 0) "
                                     "FROM deposit_refunds WHERE shift_uuid = ?1 GROUP BY refund_method",
                                     shift_uuid, "deposit refunds", t.deposit_refunds_by_method);
  if (!deposit_refunds) return std::unexpected(deposit_refunds.error());
  t.deposit_refund_count = *deposit_refunds;

  auto events = rows_of<std::string, std::int64_t, std::int64_t>(
      conn,
      "SELECT kind, count(*), COALESCE(sum(amount_cents), 0) FROM cash_events WHERE shift_uuid = ?1 "
      "GROUP BY kind",
      shift_uuid);
  if (!events) return std::unexpected(events.error());
  for (auto& [kind, count, sum] : *events) {
    t.cash_events_by_kind[kind] = sum;
    if (kind == "no_sale") t.no_sale_count = count;
  }

  return t;
}

}  // namespace repo::shifts
