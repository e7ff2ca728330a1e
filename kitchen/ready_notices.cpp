/*
 * Turns a waiter's unseen ready notices into dishes grouped by bill. take_ready_notices checks the
 * session, then reads, groups and marks the notices in one write; notice_bill decides for each
 * which bill it now belongs to and whether that bill is open.
 */
#include "kitchen/ready_notices.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/tab_place.hpp"
#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "db/ticket_states.hpp"
#include "kitchen/hub_requests.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;

}  // namespace

std::expected<NoticeBill, PosError> notice_bill(db::Connection& conn, const repo::kitchen_screen::ReadyNotice& notice) {
  VORLEK_TRY_AS(const std::optional<TabLine> line, repo::restaurant::tab_line(conn, notice.line_uuid), errors::from_db);
  // The line's present bill wins over the one stored in the notice. A line whose bill is not found
  // falls through to the notice's own data.
  if (line) {
    VORLEK_TRY_AS(const std::optional<repo::restaurant::Tab> bill, repo::restaurant::tab(conn, line->sale_uuid),
                  errors::from_db);
    if (bill) {
      VORLEK_TRY(std::string place, restaurant_ops::tab_place(conn, *bill));
      return NoticeBill{bill->sale_uuid, std::move(place), bill->status == "open"};
    }
  }
  VORLEK_TRY_AS(const auto copy, repo::kitchen_screen::kitchen_ticket_state(conn, notice.ticket_uuid), errors::from_db);
  // Comes before the look at the till's bill, so a closing time on the ticket copy settles the
  // matter even if that bill still reads as open.
  if (copy && copy->sale_closed_at) return NoticeBill{notice.sale_uuid, notice.place, false};
  VORLEK_TRY_AS(const std::optional<repo::restaurant::Tab> bill, repo::restaurant::tab(conn, notice.sale_uuid),
                errors::from_db);
  // A bill unknown to this till counts as open, so its notice is shown and not dropped.
  return NoticeBill{notice.sale_uuid, notice.place, !bill || bill->status == "open"};
}

std::string ready_dish(std::string_view quantity, std::string_view name) {
  const std::string shown = ticket_quantity(quantity);
  // Compared in the short form that would be shown, not in the raw text of the quantity.
  if (shown == "1") return std::string(name);
  return shown + " " + std::string(name);
}

std::expected<std::vector<ReadyDishes>, PosError> take_ready_notices(till::Till& till, const auth::Session& session) {
  return take_ready_notices(till, session, time_util::now_ms());
}

std::expected<std::vector<ReadyDishes>, PosError> take_ready_notices(till::Till& till, const auth::Session& session,
                                                                    std::int64_t now_ms) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  // The staff uuid used below comes from the checked session, not from the one passed in.
  VORLEK_TRY(const auth::Session checked, auth_ops::require_session(till, device->db, session));
  return device->db.write([&](db::Connection& conn) -> std::expected<std::vector<ReadyDishes>, PosError> {
    VORLEK_TRY_AS(const std::vector<repo::kitchen_screen::ReadyNotice> notices,
                  repo::kitchen_screen::unseen_ready_notices(conn, checked.staff_uuid), errors::from_db);
    std::vector<ReadyDishes> groups;
    std::vector<std::string> seen;
    seen.reserve(notices.size());
    for (const repo::kitchen_screen::ReadyNotice& notice : notices) {
      // Has to stay ahead of the `continue`, or notices of closed bills would be read again on
      // each call.
      seen.push_back(notice.line_uuid);
      VORLEK_TRY(NoticeBill bill, notice_bill(conn, notice));
      if (!bill.open) continue;
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const ReadyDishes& g) { return g.sale_uuid == bill.sale_uuid; });
      if (group == groups.end()) {
        groups.push_back(ReadyDishes{std::move(bill.sale_uuid), std::move(bill.place), {}});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        group = std::prev(groups.end());
      }
      group->dishes.push_back(notice.dish);
    }
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::mark_notice_seen(conn, seen, now_ms), errors::from_db);
    return groups;
  });
}

}  // namespace kitchen_screen
