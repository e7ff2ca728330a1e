/*
 * Loads a customer's active memberships in two passes: the stored rows are parsed first, then each
 * one gets this till's own completed sales added to its counts. Only the returned copies change
 * and nothing is written, so repeated calls do not pile up the same sales. A stored JSON column
 * that does not read costs at most that one membership, while a database error fails the whole
 * call with no partial list. points_multiplier stands apart and asks SQLite for a single
 * aggregate.
 */
#include "db/memberships_store.hpp"

#include <spdlog/spdlog.h>

#include <tuple>
#include <utility>

#include "db/rows.hpp"
#include "records/record_json.hpp"

namespace repo::people {

namespace {

// The column order must match StoredRow and the names bound in parse_stored. Swapping two columns
// of the same type would still compile and read without an error.
constexpr std::string_view kActiveMemberships =
    "SELECT uuid, customer_uuid, vehicle_bound, renewable, usage_limit, covered_items, branch_uuids, term_uses, "
    "item_uses, daily_limit, min_minutes_between_uses, recent_uses, freezes, term_ends_at, grace_ends_at, "
    "term_starts_at, received_at FROM customer_memberships WHERE customer_uuid = ?1 AND is_active = 1";

// A completed sale counts when the stored record cannot include it: not pushed yet, or made at or after the
// record was received.
constexpr std::string_view kLocalUses =
    "SELECT l.item_uuid, s.created_at FROM sale_lines l JOIN sales s ON s.uuid = l.sale_uuid "
    "WHERE l.membership_uuid = ?1 AND s.status = 'completed' AND s.created_at >= ?2 "
    "AND (s.synced_at IS NULL OR s.created_at >= ?3) ORDER BY s.created_at";

using StoredRow = std::tuple<std::string, std::optional<std::string>, std::int64_t, std::int64_t,
                             std::optional<std::int64_t>, std::string, std::string, std::int64_t, std::string,
                             std::optional<std::int64_t>, std::optional<std::int64_t>, std::string, std::string,
                             std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                             std::int64_t>;

// Unpacks a tuple's types into collect_rows, so that StoredRow is the one place that lists the
// row's types.
template <class Row>
struct CollectRows;
template <class... Ts>
struct CollectRows<std::tuple<Ts...>> {
  static auto from(db::Statement& stmt) { return db::collect_rows<Ts...>(stmt); }
};

// The two times travel beside the membership only to pick local sales; customer_memberships drops
// them afterwards.
struct Stored {
  CustomerMembership membership;
  // 0 when the column is NULL, so the term start then holds back no sale dated 0 or later.
  std::int64_t term_starts_at = 0;
  std::int64_t received_at = 0;
};

// Reads the JSON columns; nothing when a column that the limits rely on does not read. covered_items alone may
// fall back to empty: with nothing covered the membership grants nothing.
std::optional<Stored> parse_stored(StoredRow row) {
  // These names refer into the by-value row, so the texts can be moved out below. uuid is moved
  // only after the warning has had its chance to use it.
  auto& [uuid, customer_uuid, vehicle_bound, renewable, usage_limit, covered_items, branch_uuids, term_uses,
         item_uses, daily_limit, min_minutes, recent_uses, freezes, term_ends_at, grace_ends_at, term_starts_at,
         received_at] = row;

  auto branches = json::from_text<std::vector<std::string>>(branch_uuids);
  auto uses_by_item = json::from_text<std::map<std::string, std::int64_t>>(item_uses);
  auto uses = MembershipUse::from_json_text(recent_uses);
  auto frozen = MembershipFreeze::from_json_text(freezes);
  // Names the first column that failed, in this order; nullptr means all four read and may be
  // dereferenced.
  const char* unreadable = !branches       ? "branch_uuids"
                           : !uses_by_item ? "item_uses"
                           : !uses         ? "recent_uses"
                           : !frozen       ? "freezes"
                                           : nullptr;
  if (unreadable) {
    // Only the uuid: the stored text may hold customer data.
    SPDLOG_WARN("membership left out: stored {} does not read membership={}", unreadable, uuid);
    return std::nullopt;
  }
  auto covered = json::from_text<std::map<std::string, std::optional<std::int64_t>>>(covered_items);

  return Stored{
      .membership =
          CustomerMembership{
              .uuid = std::move(uuid),
              .customer_uuid = std::move(customer_uuid),
              .vehicle_bound = vehicle_bound != 0,
              .renewable = renewable != 0,
              .usage_limit = usage_limit,
              .covered_items = covered ? std::move(*covered) : decltype(CustomerMembership::covered_items){},
              .branch_uuids = std::move(*branches),
              .term_uses = term_uses,
              .item_uses = std::move(*uses_by_item),
              .daily_limit = daily_limit,
              .min_minutes_between_uses = min_minutes,
              .recent_uses = std::move(*uses),
              .freezes = std::move(*frozen),
              .term_ends_at = term_ends_at,
              .grace_ends_at = grace_ends_at,
          },
      .term_starts_at = term_starts_at.value_or(0),
      .received_at = received_at,
  };
}

// With a term start of 500 and received_at of 1000, a sale at 900 is added if not yet pushed and
// skipped if pushed, one at 1000 is added either way, and one at 400 is skipped because it
// precedes the term.
std::expected<void, db::DbError> add_local_uses(db::Connection& conn, Stored& stored) {
  auto stmt = conn.prepare(kLocalUses);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(stored.membership.uuid, stored.term_starts_at, stored.received_at); !b)
    return std::unexpected(b.error());
  auto rows = db::collect_rows<std::optional<std::string>, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  auto& m = stored.membership;
  // One use per line, whatever its quantity.
  for (auto& [item_uuid, created_at] : *rows) {
    ++m.term_uses;
    // A line without an item still counts toward the term and the recent uses. An item not yet in
    // the map starts from 0.
    if (item_uuid) ++m.item_uses[*item_uuid];
    // Must come last, since it moves item_uuid away. Local uses go after the stored ones in order
    // of sale time; the combined list is not sorted again.
    m.recent_uses.push_back(MembershipUse{.item_uuid = std::move(item_uuid), .used_at = created_at});
  }
  return {};
}

}  // namespace

std::expected<std::optional<double>, db::DbError> points_multiplier(db::Connection& conn,
                                                                    std::string_view customer_uuid) {
  // MAX over no matching rows still returns one row, holding NULL, so a customer without a
  // multiplier arrives at the SQLITE_NULL case.
  auto row = repo::query_one_row(
      conn,
      "SELECT MAX(points_multiplier) FROM customer_memberships "
      "WHERE customer_uuid = ?1 AND is_active = 1 AND points_multiplier IS NOT NULL",
      [](const db::Statement& s) -> std::expected<std::optional<double>, db::DbError> {
        switch (s.column_type(0)) {
          case SQLITE_NULL:
            return std::optional<double>{};
          // A whole number such as 2 may be stored as INTEGER, so both numeric types are read as a
          // double; text or a blob is an error.
          case SQLITE_FLOAT:
          case SQLITE_INTEGER:
            return std::optional<double>(s.real(0));
          default:
            return std::unexpected(db::detail::wrong_column_type(s, 0));
        }
      },
      customer_uuid);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<double>{};
  return **row;
}

std::expected<std::vector<CustomerMembership>, db::DbError> customer_memberships(db::Connection& conn,
                                                                                 std::string_view customer_uuid) {
  std::vector<Stored> stored;
  {
    // The rows are collected in full and the statement leaves scope before add_local_uses prepares
    // its own on the same connection.
    auto stmt = conn.prepare(kActiveMemberships);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(1, customer_uuid); !b) return std::unexpected(b.error());
    auto rows = CollectRows<StoredRow>::from(*stmt);
    if (!rows) return std::unexpected(rows.error());
    for (auto& row : *rows)
      if (auto s = parse_stored(std::move(row))) stored.push_back(std::move(*s));
  }

  std::vector<CustomerMembership> memberships;
  memberships.reserve(stored.size());
  for (auto& s : stored) {
    if (auto ok = add_local_uses(conn, s); !ok) return std::unexpected(ok.error());
    memberships.push_back(std::move(s.membership));
  }
  return memberships;
}

}  // namespace repo::people
