#pragma once
// A waiter's notices that dishes of their bills are ready: the bill a notice belongs to now, the dish text
// a notice shows, and taking the notices on the waiter's screen.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/ready_notices.hpp"
#include "db/sqlite.hpp"
#include "records/ready_dishes.hpp"
#include "records/staff_session.hpp"

namespace kitchen_screen {

struct NoticeBill {
  std::string sale_uuid;
  std::string place;
  bool open = false;

  bool operator==(const NoticeBill&) const = default;
};

// The bill of the notice's line when this till has it; else the notice's own bill and place, closed when
// the till's copy of the hub ticket says so or the till has that bill closed. Reads line_uuid,
// ticket_uuid, sale_uuid and place of the notice.
std::expected<NoticeBill, errors::PosError> notice_bill(db::Connection& conn,
                                                        const repo::kitchen_screen::ReadyNotice& notice);

// "Chips" for one, else the quantity in its short form and the name: "2 Chips", "1.5 Chips".
std::string ready_dish(std::string_view quantity, std::string_view name);

// The session's unseen notices grouped by bill, in order of each bill's first notice; the notices of
// bills no longer open are left out. Every one read is marked seen, shown or not.
std::expected<std::vector<ReadyDishes>, errors::PosError> take_ready_notices(till::Till& till,
                                                                            const auth::Session& session);
std::expected<std::vector<ReadyDishes>, errors::PosError> take_ready_notices(till::Till& till,
                                                                            const auth::Session& session,
                                                                            std::int64_t now_ms);

}  // namespace kitchen_screen
