/*
 * Merges one open bill into another within a single change_tab call. merge_tabs refuses equal
 * uuids, then merge_tabs_in loads both bills, moves lines and tickets, queues one mutation and
 * stores both rows. The two Tab objects in memory carry the new covers, age check, versions and
 * status until update_tab writes them, so changes to them have to come before those writes. The
 * booking data follows after both rows, and the view is built from the kept bill.
 */
#include "restaurant/merge_tabs.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "restaurant/split_merge_bookings.hpp"
#include "restaurant/staff_names.hpp"

namespace restaurant_ops {

namespace {

std::expected<TabView, errors::PosError> merge_tabs_in(till::Till& till, db::Connection& conn,
                                                       const auth::Session& session, std::string_view into_sale_uuid,
                                                       std::string_view from_sale_uuid, std::int64_t now_ms) {
  VORLEK_TRY(repo::restaurant::Tab kept, load_open_tab(conn, into_sale_uuid));
  VORLEK_TRY(repo::restaurant::Tab merged, load_open_tab(conn, from_sale_uuid));

  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, merged.sale_uuid),
                errors::from_db);
  std::vector<std::string> uuids;
  uuids.reserve(lines.size());
  for (const TabLine& line : lines) uuids.push_back(line.uuid);
  VORLEK_TRY_VOID_AS(repo::restaurant::move_tab_line(conn, uuids, kept.sale_uuid), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::move_tickets(conn, merged.sale_uuid, kept.sale_uuid), errors::from_db);

  // Covers stay unset when neither bill has them; otherwise an unset side counts as 0, so 4 and
  // none give 4, and 4 and 2 give 6.
  if (kept.covers || merged.covers) kept.covers = kept.covers.value_or(0) + merged.covers.value_or(0);
  // The kept bill's own age check wins. Time and staff member are taken over together, so that
  // they describe the same check.
  if (!kept.age_confirmed_at && merged.age_confirmed_at) {
    kept.age_confirmed_at = merged.age_confirmed_at;
    kept.age_confirmed_by_staff_uuid = merged.age_confirmed_by_staff_uuid;
  }

  // The mutation names the version each bill had before the merge, and the rows below get that
  // number plus one: 5 and 3 here are stored as 6 and 4.
  VORLEK_TRY(const std::int64_t kept_before, shared_bills::tab_version_before(conn, kept.sale_uuid));
  VORLEK_TRY(const std::int64_t merged_before, shared_bills::tab_version_before(conn, merged.sale_uuid));
  nlohmann::json payload = {
      {"sale_uuid", kept.sale_uuid},
      {"into_tab_version_before", kept_before},
      {"from_sale_uuid", merged.sale_uuid},
      {"from_tab_version_before", merged_before},
  };
  VORLEK_TRY_VOID(selling::queue_mutation(conn, "tab.merged", ids::new_uuid(), merged.sale_uuid, session.staff_uuid,
                                          std::move(payload)));

  VORLEK_TRY(const std::string name, staff_name(conn, session.staff_uuid));
  kept.tab_version = kept_before + 1;
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, kept), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::mark_edited_here(conn, kept.sale_uuid, now_ms, name), errors::from_db);

  merged.status = "merged";
  merged.closed_at = now_ms;
  // The row of the merged bill stays, and its reason names the receipt that took over its lines.
  merged.closed_reason = "Merged into " + kept.receipt_number;
  merged.tab_version = merged_before + 1;
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, merged), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::mark_edited_here(conn, merged.sale_uuid, now_ms, name), errors::from_db);

  VORLEK_TRY_VOID(reservation_ops::merge_tab_reservations(conn, kept.sale_uuid, merged.sale_uuid));
  return tab_view(till, conn, session, kept);
}

}  // namespace

std::expected<TabView, errors::PosError> merge_tabs(till::Till& till, const auth::Session& session,
                                                    std::string_view into_sale_uuid,
                                                    std::string_view from_sale_uuid) {
  // With the same uuid twice, the last update_tab would store the kept bill itself as "merged" and
  // closed.
  if (into_sale_uuid == from_sale_uuid) return std::unexpected(errors::PosError(errors::kinds::MergeIntoItself{}));
  const std::int64_t now_ms = time_util::now_ms();
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live) {
    return merge_tabs_in(till, conn, live, into_sale_uuid, from_sale_uuid, now_ms);
  });
}

}  // namespace restaurant_ops
