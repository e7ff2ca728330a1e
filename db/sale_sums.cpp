/*
 * Adds up loyalty points and credit from the local sales tables, with one aggregate query per
 * call, run through a shared helper that turns its single row into a plain integer. Two of the
 * sums look at sales whose synced_at is still NULL, the other two at sales created after a given
 * time, synced or not. Voiding a sale or filling its synced_at therefore changes the sums with no
 * further write.
 */
#include "db/sale_sums.hpp"

#include "db/rows.hpp"

namespace repo::sales {

namespace {

// Runs an aggregate that always answers one integer row.
template <class... A>
std::expected<std::int64_t, db::DbError> sum(db::Connection& conn, std::string_view sql, const A&... args) {
  auto total = repo::query_one_row(
      conn, sql, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, args...);
  if (!total) return std::unexpected(total.error());
  // A database failure has already left above; the inner optional covers a missing row. The
  // COALESCE in the queries handles the other empty case, where SQL's sum over no rows gives NULL.
  return total->value_or(0);
}

}  // namespace

std::expected<std::int64_t, db::DbError> unsynced_points_spent(db::Connection& conn, std::string_view customer_uuid) {
  return sum(conn,
             "SELECT COALESCE(sum(points_spent), 0) FROM sales\n"
             "WHERE customer_uuid = ?1 AND synced_at IS NULL AND status = 'completed'",
             customer_uuid);
}

std::expected<std::int64_t, db::DbError> points_spent_since(db::Connection& conn, std::int64_t since) {
  // A sale made exactly at since is left out: with since = 1000, a sale at 1000 is skipped and one
  // at 1001 counts.
  return sum(conn, "SELECT COALESCE(sum(points_spent), 0) FROM sales WHERE created_at > ?1 AND status = 'completed'",
             since);
}

std::expected<std::int64_t, db::DbError> unsynced_credit_cents(db::Connection& conn,
                                                               const std::optional<std::string>& customer_uuid) {
  // One customer's sales are reached through their index; a condition that may also match every customer
  // would have the whole payments table read.
  if (customer_uuid)
    return sum(conn,
               "SELECT COALESCE(sum(p.amount_cents), 0) FROM sales s JOIN sale_payments p ON p.sale_uuid = s.uuid\n"
               "WHERE s.customer_uuid = ?1 AND s.status = 'completed' AND s.synced_at IS NULL\n"
               "  AND p.method IN ('credit', 'account')",
               *customer_uuid);
  // The sum runs over payments, not sale totals, so a sale split into 300 cash and 700 credit adds
  // 700.
  return sum(conn,
             "SELECT COALESCE(sum(p.amount_cents), 0) FROM sale_payments p JOIN sales s ON s.uuid = p.sale_uuid\n"
             "WHERE p.method IN ('credit', 'account') AND s.status = 'completed' AND s.synced_at IS NULL");
}

std::expected<std::int64_t, db::DbError> credit_cents_since(db::Connection& conn, std::int64_t since) {
  return sum(conn,
             "SELECT COALESCE(sum(p.amount_cents), 0) FROM sale_payments p JOIN sales s ON s.uuid = p.sale_uuid\n"
             "WHERE p.method IN ('credit', 'account') AND s.status = 'completed' AND s.created_at > ?1",
             since);
}

}  // namespace repo::sales
