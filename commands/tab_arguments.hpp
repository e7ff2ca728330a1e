#pragma once
// Readers of the arguments of the restaurant, seating and kitchen ticket commands. The records come from
// their field tables: keys they do not list are skipped, a key given twice is refused where the record is
// read from its text, and every value reaches the core as given (bounds are the core's).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bookings/seat_reservation.hpp"
#include "bookings/waitlist_ops.hpp"
#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "restaurant/dish_lines.hpp"
#include "restaurant/open_tab.hpp"
#include "restaurant/pay_tab.hpp"
#include "restaurant/resolve_conflict.hpp"
#include "restaurant/split_tab.hpp"
#include "restaurant/tab_details.hpp"

namespace commands {

// How long a sold-out mark holds: "end_of_day" or "manual".
enum class SoldOutUntil { EndOfDay, Manual };

// "input" of `open_tab`; "order_type" one of the three texts, exactly.
Read<restaurant_ops::OpenTabInput> read_open_tab_input(std::string_view text);
// "details" of `change_tab_details`; every field may be left out.
Read<restaurant_ops::TabDetails> read_tab_details(std::string_view text);
// "dishes" of `add_to_tab`: a list of dishes, each with its chosen options.
Read<std::vector<restaurant_ops::NewDish>> read_new_dishes(std::string_view text);
// "groups" of `split_tab`: an array of arrays of line uuids.
Read<restaurant_ops::SplitGroups> read_split_groups(const nlohmann::json& value);
// "depositExtra" of `pay_tab`: "refund" or "keep".
Read<restaurant_ops::DepositExtra> read_deposit_extra(const nlohmann::json& value);
// "choice" of `resolve_tab_conflict`: "keep_bill" or "send_again".
Read<shared_bills::ConflictChoice> read_conflict_choice(const nlohmann::json& value);
Read<SoldOutUntil> read_sold_out_until(const nlohmann::json& value);
// "input" of the two seatings; an object, or an array of the values in field order.
Read<reservation_ops::SeatReservationInput> read_seat_reservation_input(std::string_view text);
Read<waitlist_ops::WaitlistSeatInput> read_waitlist_seat_input(std::string_view text);

// "session" and "saleUuid", the first two arguments of most bill commands.
struct BillKey {
  auth::Session session;
  std::string sale_uuid;
};
std::expected<BillKey, Answered> read_bill_key(Call& call);

}  // namespace commands
