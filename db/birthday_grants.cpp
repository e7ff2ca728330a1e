/*
 * Runs the SQL behind birthday treats: grant rows, the treat columns of tab_reservations and the
 * redemption rows of the outbox. Both grant reads share one column list and one row reader.
 * Writers go step by step and return at the first error, so a failed call may have done part of
 * its work, which only a rollback by the caller undoes. An outbox row counts as open while
 * superseded_by is NULL; settling it makes it point at itself, and the refusal check, the
 * unredeeming and the withdrawal all skip rows settled that way.
 */
#include "db/birthday_grants.hpp"

#include <tuple>
#include <vector>

#include "db/reservations_marks.hpp"
#include "db/rows.hpp"
#include "db/sql_text.hpp"

namespace repo::reservations {

namespace {

// The column order is a contract: grant_from_row reads by position and fills BirthdayGrant in
// field order. Several neighbouring columns are text, so swapping two of them would still compile
// and quietly mix up values.
constexpr std::string_view SELECT_GRANT =
    "SELECT uuid, customer_uuid, kind, description, percent_off, reward_uuid, reward_name, reward_item_uuid, "
    "valid_from, valid_to, used_on_sale_uuid, used_at FROM birthday_grants";
constexpr std::string_view GRANT_BY_UUID = " WHERE uuid = ?1";
// Dates are compared as text, which works because "%Y-%m-%d" sorts in calendar order. Both ends
// count: a grant valid to the 7th still matches on the 7th and no longer on the 8th. Ordering by
// uuid after valid_to makes the choice repeatable when two grants end on the same day.
constexpr std::string_view USABLE =
    " WHERE customer_uuid = ?1 AND used_on_sale_uuid IS NULL AND valid_from <= ?2 AND valid_to >= ?2 "
    "AND kind IN ('percent_off', 'free_item') ORDER BY valid_to, uuid LIMIT 1";
using GrantByUuid = db::SqlText<SELECT_GRANT, GRANT_BY_UUID>;
using UsableGrant = db::SqlText<SELECT_GRANT, USABLE>;

// The type list mirrors SELECT_GRANT column by column, with optional for the columns that may be
// NULL. The tuple is then unpacked into the struct by position, so a new field needs the same
// place in the query, in this list and in BirthdayGrant.
std::expected<BirthdayGrant, db::DbError> grant_from_row(const db::Statement& stmt) {
  auto row = db::read_row<std::string, std::string, std::string, std::string, std::optional<std::int64_t>,
                          std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                          std::string, std::string, std::optional<std::string>, std::optional<std::int64_t>>(stmt);
  if (!row) return std::unexpected(row.error());
  return std::make_from_tuple<BirthdayGrant>(std::move(*row));
}

// The three columns are cleared in one statement so that no bill keeps a free line or an amount
// for a grant it no longer names. It does not call mark_changed; its callers do that once their
// own steps are done.
std::expected<void, db::DbError> clear_treats_of(db::Connection& conn, std::string_view uuid) {
  return conn.run(
      "UPDATE tab_reservations SET birthday_grant_uuid = NULL, birthday_free_line_uuid = NULL, "
      "treat_in_lines_cents = NULL WHERE birthday_grant_uuid = ?1",
      uuid);
}

constexpr std::string_view WITHDRAWN_MESSAGE = "the dish for this birthday treat was taken off before it was sent";

// The payload's sale as text; a payload that is not JSON names none.
constexpr std::string_view UNSENT_REDEMPTIONS =
    "SELECT mutation_uuid, device_seq, "
    "CASE WHEN json_valid(payload) THEN CASE WHEN json_type(payload, '$.sale_uuid') = 'text' "
    "THEN json_extract(payload, '$.sale_uuid') END END "
    "FROM outbox WHERE kind = 'birthday_grant.redeemed' AND entity_uuid = ?1 AND superseded_by IS NULL "
    "AND (status = 'pending' OR (status = 'held' AND last_error_code = 'waiting_for_dependency'))";

// ?1 is the device_seq of the withdrawn redemption and ?2 its sale. With ?1 = 10, an unsent change
// at 12 that names version 5 goes to 4, while one at 9 stays as it is. The CASE guards keep
// json_extract away from payloads that are not JSON, where it would raise an error and fail the
// whole statement. Changes that name no version are left out, as there is nothing to lower.
constexpr std::string_view LOWER_LATER_BILL_VERSIONS =
    "UPDATE outbox SET payload = json_set(payload, '$.tab_version_before', "
    "json_extract(payload, '$.tab_version_before') - 1) "
    "WHERE superseded_by IS NULL AND kind LIKE 'tab.%' AND device_seq > ?1 "
    "AND (status = 'pending' OR (status = 'held' AND last_error_code = 'waiting_for_dependency')) "
    "AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.sale_uuid') END = ?2 "
    "AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.tab_version_before') END IS NOT NULL";

}  // namespace

std::expected<std::optional<BirthdayGrant>, db::DbError> birthday_grant(db::Connection& conn,
                                                                        std::string_view uuid) {
  return repo::query_one_row(conn, GrantByUuid::text, grant_from_row, uuid);
}

std::expected<std::optional<BirthdayGrant>, db::DbError> usable_grant_for(db::Connection& conn,
                                                                          std::string_view customer_uuid,
                                                                          std::string_view date) {
  return repo::query_one_row(conn, UsableGrant::text, grant_from_row, customer_uuid, date);
}

// EXISTS gives one row holding 0 or 1. Settled rows do not count, so the answer turns false once
// unredeem_grant has run.
std::expected<bool, db::DbError> grant_was_refused(db::Connection& conn, std::string_view uuid) {
  auto found = repo::query_one_row(
      conn,
      "SELECT EXISTS (SELECT 1 FROM outbox WHERE entity_uuid = ?1 AND kind = 'birthday_grant.redeemed' "
      "AND status = 'rejected' AND superseded_by IS NULL)",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, uuid);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

// Only the grant row is written here; the bills and the outbox are not touched.
std::expected<void, db::DbError> mark_grant_used(db::Connection& conn, std::string_view uuid,
                                                 std::string_view sale_uuid, std::int64_t used_at) {
  if (auto r = conn.run("UPDATE birthday_grants SET used_on_sale_uuid = ?2, used_at = ?3 WHERE uuid = ?1", uuid,
                        sale_uuid, used_at);
      !r)
    return r;
  return mark_changed(conn);
}

std::expected<void, db::DbError> detach_grant_from_tabs(db::Connection& conn, std::string_view uuid) {
  if (auto r = clear_treats_of(conn, uuid); !r) return r;
  return mark_changed(conn);
}

// Only refused redemptions are settled here; pending and held ones stay in the outbox and are the
// business of withdraw_redemption. With the use cleared, usable_grant_for can offer the grant
// again while its dates allow it.
std::expected<void, db::DbError> unredeem_grant(db::Connection& conn, std::string_view uuid) {
  if (auto r = clear_treats_of(conn, uuid); !r) return r;
  if (auto r = conn.run("UPDATE birthday_grants SET used_on_sale_uuid = NULL, used_at = NULL WHERE uuid = ?1", uuid);
      !r)
    return r;
  // Settled without a successor: the row points at itself.
  if (auto r = conn.run("UPDATE outbox SET superseded_by = mutation_uuid WHERE kind = 'birthday_grant.redeemed' "
                        "AND entity_uuid = ?1 AND status = 'rejected' AND superseded_by IS NULL",
                        uuid);
      !r)
    return r;
  return mark_changed(conn);
}

std::expected<void, db::DbError> delete_grant(db::Connection& conn, std::string_view uuid) {
  // Bills are cleared before the row goes, so a failure here leaves the grant in place. Outbox
  // rows about the grant are not removed.
  if (auto r = detach_grant_from_tabs(conn, uuid); !r) return r;
  if (auto r = conn.run("DELETE FROM birthday_grants WHERE uuid = ?1", uuid); !r) return r;
  return mark_changed(conn);
}

std::expected<std::int64_t, db::DbError> withdraw_redemption(db::Connection& conn, std::string_view uuid) {
  auto stmt = conn.prepare(UNSENT_REDEMPTIONS);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(uuid); !b) return std::unexpected(b.error());
  // All rows are read into memory first, because the loop below updates the same table this query
  // reads.
  auto redemptions = db::collect_rows<std::string, std::int64_t, std::optional<std::string>>(*stmt);
  if (!redemptions) return std::unexpected(redemptions.error());

  std::int64_t withdrawn = 0;
  for (const auto& [mutation_uuid, device_seq, sale_uuid] : *redemptions) {
    // Pointing the row at itself keeps grant_was_refused from reporting it as an open refusal. It
    // also takes the row out of UNSENT_REDEMPTIONS, so a second call does not lower the same
    // versions again.
    if (auto r = conn.run("UPDATE outbox SET status = 'rejected', last_error_code = 'withdrawn', "
                          "last_error_message = ?2, superseded_by = mutation_uuid WHERE mutation_uuid = ?1",
                          mutation_uuid, WITHDRAWN_MESSAGE);
        !r)
      return std::unexpected(r.error());
    ++withdrawn;
    // Later changes of the bill were made against a version that counted the redemption.
    if (sale_uuid) {
      // This runs once per withdrawn redemption, so the steps add up: with redemptions at 10 and
      // 12 on one sale, a change at 15 naming version 7 ends at 5. The order in which the
      // redemptions come does not matter to the result.
      if (auto r = conn.run(LOWER_LATER_BILL_VERSIONS, device_seq, *sale_uuid); !r) return std::unexpected(r.error());
    }
  }

  auto deferred = conn.execute(
      "DELETE FROM deferred_mutations WHERE kind = 'birthday_grant.redeemed' AND entity_uuid = ?1", uuid);
  if (!deferred) return std::unexpected(deferred.error());
  // Deferred rows count too: one withdrawn from the outbox and two deleted here answer 3.
  return withdrawn + *deferred;
}

}  // namespace repo::reservations
