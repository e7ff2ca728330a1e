/*
 * Tracks the first download entity by entity and, at its end, retires the local rows that the
 * snapshot did not hold. start_bootstrap writes the progress rows, record_bootstrap_page adds to
 * them page by page, and finish_bootstrap compares each row's sequence number with the snapshot's
 * before it rebuilds the search index. No function here begins a transaction, so after a failure
 * part way the earlier statements stand unless the caller's own transaction rolls them back.
 */
#include "db/first_download.hpp"

#include <array>

#include "db/catalogue_search.hpp"
#include "db/reservation_changes.hpp"
#include "db/rows.hpp"
#include "db/waitlist_changes.hpp"

namespace repo::changes {
namespace {

// Fixed statements, one per table: no table name is ever pasted at run time.
constexpr std::array<std::string_view, 17> kSwitchOffOlder{
    "UPDATE catalogue_items SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE catalogue_variants SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE catalogue_categories SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE units SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE catalogue_item_units SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE offers SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE promotions SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE customer_memberships SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE rewards SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE branches SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE staff SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE scale_barcode_formats SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE floor_plans SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE dining_tables SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE kitchen_stations SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    "UPDATE modifier_groups SET is_active = 0 WHERE updated_seq < ?1 AND is_active = 1",
    // Customers made on this till that the back office has not taken over yet stay.
    "UPDATE customers SET is_active = 0 WHERE updated_seq < ?1 AND created_locally = 0 AND is_active = 1",
};

// The bound is exclusive here as in the list above: with a snapshot number of 500, a row at 499
// goes and a row at 500 stays.
constexpr std::array<std::string_view, 3> kDeleteOlder{
    "DELETE FROM quick_keys WHERE updated_seq < ?1",
    "DELETE FROM quick_key_layouts WHERE updated_seq < ?1",
    "DELETE FROM sold_out_items WHERE updated_seq < ?1",
};

}  // namespace

std::expected<void, db::DbError> start_bootstrap(db::Connection& conn,
                                                 const std::vector<api::BootstrapEntityCount>& entities,
                                                 std::int64_t now) {
  // The old rows go first, so that a second start does not collide with the entity key and no
  // entity of an earlier summary is left behind.
  if (auto r = conn.run("DELETE FROM bootstrap_progress"); !r) return r;
  for (const auto& e : entities) {
    // The count starts at 0 and next_after at NULL, because record_bootstrap_page adds to the
    // first and overwrites the second.
    if (auto r = conn.run(
            "INSERT INTO bootstrap_progress (entity, expected_count, received_count, next_after, completed, "
            "updated_at) VALUES (?1, ?2, 0, NULL, 0, ?3)",
            e.entity, e.count, now);
        !r)
      return r;
  }
  return {};
}

std::expected<std::vector<BootstrapProgressRow>, db::DbError> bootstrap_progress(db::Connection& conn) {
  // Sorting by rowid gives the order of insertion, since the table is emptied before it is filled.
  auto stmt = conn.prepare(
      "SELECT entity, expected_count, received_count, next_after, completed FROM bootstrap_progress ORDER BY rowid");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows =
      db::collect_rows<std::string, std::int64_t, std::int64_t, std::optional<std::string>, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<BootstrapProgressRow> progress;
  progress.reserve(rows->size());
  // The bindings refer into rows, so the strings are moved out instead of copied. Any stored value
  // of completed other than 0 reads as true.
  for (auto& [entity, expected, received, next_after, completed] : *rows)
    progress.push_back({std::move(entity), expected, received, std::move(next_after), completed != 0});
  return progress;
}

std::expected<void, db::DbError> record_bootstrap_page(db::Connection& conn, std::string_view entity,
                                                       std::int64_t received,
                                                       const std::optional<std::string>& next_after, bool completed,
                                                       std::int64_t now) {
  // received is the size of this page and not a running total: pages of 200 and 50 leave
  // received_count at 250, and recording one page twice counts it twice. next_after and completed
  // are replaced, so a page without a next_after puts NULL back.
  return conn.run(
      "UPDATE bootstrap_progress SET received_count = received_count + ?2, next_after = ?3, completed = ?4, "
      "updated_at = ?5 WHERE entity = ?1",
      entity, received, next_after, completed, now);
}

std::expected<std::int64_t, db::DbError> finish_bootstrap(db::Connection& conn, std::int64_t snapshot_seq) {
  // Counts only the rows switched off below; rows deleted or pruned are not in the result.
  std::int64_t switched_off = 0;
  for (std::string_view sql : kSwitchOffOlder) {
    // The statements test is_active = 1, so a row that was already inactive is neither written
    // again nor counted.
    auto changed = conn.execute(sql, snapshot_seq);
    if (!changed) return std::unexpected(changed.error());
    switched_off += *changed;
  }
  for (std::string_view sql : kDeleteOlder)
    if (auto r = conn.run(sql, snapshot_seq); !r) return std::unexpected(r.error());
  // Reservations and the waitlist get the same sequence number, so one bound serves the whole
  // clean-up.
  if (auto r = repo::reservations::prune_before(conn, snapshot_seq); !r) return std::unexpected(r.error());
  if (auto r = repo::waitlist::prune_before(conn, snapshot_seq); !r) return std::unexpected(r.error());

  // The index is emptied and refilled only after the switch-off, because it is built from the
  // items still active. In the other order it would list items that are about to go.
  if (auto r = conn.run("DELETE FROM catalogue_search"); !r) return std::unexpected(r.error());
  if (auto r = conn.run("DELETE FROM catalogue_search_owners"); !r) return std::unexpected(r.error());
  // Collected first, so no read is still open while the index is written.
  auto stmt = conn.prepare("SELECT uuid FROM catalogue_items WHERE is_active = 1");
  if (!stmt) return std::unexpected(stmt.error());
  auto items = db::collect_rows<std::string>(*stmt);
  if (!items) return std::unexpected(items.error());
  // A failure here stops the loop with the index filled only as far as the items already done.
  for (const auto& [uuid] : *items)
    if (auto r = repo::catalogue::refresh_search_rows(conn, uuid); !r) return std::unexpected(r.error());
  return switched_off;
}

}  // namespace repo::changes
