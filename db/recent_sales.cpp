/*
 * Builds the recent-sales list with a single query that gathers each sale, its staff and customer
 * names, its line count and its flags. recent_sales binds the four values, collects the rows in
 * full and then moves them into RecentSale records. The column order in the SQL, the type list and
 * the names in the loop must stay in step.
 */
#include "db/recent_sales.hpp"

#include <utility>

#include "db/rows.hpp"
#include "records/try.hpp"

namespace repo::sales {

namespace {

// Lines and returns are looked up in subqueries so that each sale stays one row: joining 3 lines
// and 2 returns would repeat it 6 times. Lines added by a reward are not counted, so 4 lines with
// one of them a reward give 3. LEFT JOIN keeps sales without a staff member or customer. A NULL ?3
// switches the text filter off; with a pattern, a sale without a customer can match only by its
// receipt number.
constexpr std::string_view kRecentSalesSql =
    "SELECT s.uuid, s.receipt_number, s.created_at, s.total_cents, s.status, "
    "s.payment_method, st.name, c.name, "
    "(SELECT count(*) FROM sale_lines l WHERE l.sale_uuid = s.uuid AND "
    "l.added_by_reward = 0), "
    "?2 <> '' AND s.shift_uuid = ?2, s.synced_at IS NOT NULL, "
    "EXISTS (SELECT 1 FROM sale_returns r WHERE r.original_sale_uuid = s.uuid) "
    "FROM sales s "
    "LEFT JOIN staff st ON st.uuid = s.sold_by_staff_uuid "
    "LEFT JOIN customers c ON c.uuid = s.customer_uuid "
    "WHERE (s.created_at >= ?1 OR s.shift_uuid = ?2) "
    "AND (?3 IS NULL OR s.receipt_number LIKE ?3 OR c.name LIKE ?3 OR c.phone "
    "LIKE ?3) "
    "ORDER BY s.created_at DESC LIMIT ?4";

}  // namespace

std::expected<std::vector<RecentSale>, db::DbError> recent_sales(db::Connection& conn, std::int64_t since_ms,
                                                                 std::string_view shift_uuid,
                                                                 const std::optional<std::string>& pattern,
                                                                 std::int64_t limit) {
  VORLEK_TRY(auto stmt, conn.prepare(kRecentSalesSql));
  // Bound in the order ?1 to ?4; the numbered parameters repeat in the SQL but take one value
  // each. SQLite treats a negative limit as no limit.
  VORLEK_TRY_VOID(stmt.bind_all(since_ms, shift_uuid, pattern, limit));
  using OptText = std::optional<std::string>;
  VORLEK_TRY(auto rows,
             (db::collect_rows<std::string, std::string, std::int64_t, std::int64_t, std::string, OptText, OptText,
                               OptText, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(stmt)));
  std::vector<RecentSale> sales;
  sales.reserve(rows.size());
  // A non-const reference, so the texts can be moved out of rows, which is not used again.
  for (auto& [uuid, receipt, created_at, total, status, method, staff, customer, lines, in_shift, synced, returns] :
       rows) {
    sales.push_back(RecentSale{.sale_uuid = std::move(uuid),
                               .receipt_number = std::move(receipt),
                               .sold_at = created_at,
                               .total_cents = total,
                               .status = std::move(status),
                               .payment_method = std::move(method),
                               .staff_name = std::move(staff),
                               .customer_name = std::move(customer),
                               .line_count = lines,
                               .in_current_shift = in_shift != 0,
                               .synced = synced != 0,
                               .has_returns = returns != 0});
  }
  return sales;
}

}  // namespace repo::sales
