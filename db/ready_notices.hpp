#pragma once
// Notices to a waiter that a dish of their bill is ready (table ready_notices), one per ticket line.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::kitchen_screen {

struct ReadyNotice {
  std::string line_uuid;
  std::string ticket_uuid;
  std::string sale_uuid;
  std::string waiter_staff_uuid;
  std::string place;
  std::string dish;
  std::int64_t created_at = 0;

  bool operator==(const ReadyNotice&) const = default;
};

// Adds the notice unseen; answers false, changing nothing, when the line has a notice already.
std::expected<bool, db::DbError> add_ready_notice(db::Connection& conn, const ReadyNotice& notice);

// The waiter's notices not yet taken, oldest first.
std::expected<std::vector<ReadyNotice>, db::DbError> unseen_ready_notices(db::Connection& conn,
                                                                          std::string_view waiter_staff_uuid);

// One statement per line, in order, stopping at the first failure.
std::expected<void, db::DbError> remove_ready_notice(db::Connection& conn, const std::vector<std::string>& line_uuids);

// Sets seen_at of each line's notice, whatever it held; one statement per line, stopping at the first failure.
std::expected<void, db::DbError> mark_notice_seen(db::Connection& conn, const std::vector<std::string>& line_uuids,
                                                  std::int64_t seen_at);

}  // namespace repo::kitchen_screen
