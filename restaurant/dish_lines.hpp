#pragma once
// Bill lines made from the dishes a waiter orders: the dish line, a line per chosen option and a line per
// bottle deposit, each priced and placed after the bill's last line, with the records that the change's
// outbox mutation carries. Also the rules around adding dishes: the age check, which lines keep their
// quantity and which existing line a new dish joins. Nothing here writes to the database.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/tab_line.hpp"

namespace restaurant_ops {

struct ChosenOption {
  std::string modifier_uuid;
  std::int64_t quantity = 1;

  bool operator==(const ChosenOption&) const = default;
};

// One dish as the waiter orders it.
struct NewDish {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  std::vector<ChosenOption> options;
  std::int64_t quantity = 1;  // portions
  std::optional<std::string> note;
  std::optional<std::int64_t> seat;
  std::optional<std::int64_t> course;

  bool operator==(const NewDish&) const = default;
};

struct BuiltLines {
  std::vector<TabLine> lines;                // in position order
  std::vector<nlohmann::json> payload_lines;  // the dishes' and deposits' records
  bool needs_age_check = false;
};

// Limits of what a waiter orders.
inline constexpr std::int64_t kMaxPortions = 999;
inline constexpr std::int64_t kMaxOptionCount = 99;
inline constexpr std::size_t kNoteChars = 120;

// The lines of the dishes, checked against each dish's option groups. The first failure ends the call.
std::expected<BuiltLines, errors::PosError> build_tab_lines(db::Connection& conn, std::string_view sale_uuid,
                                                            const std::vector<NewDish>& dishes,
                                                            std::string_view staff_uuid, std::int64_t now_ms);

// Records the age check on the bill in memory when the lines need one and it has none yet; age_check_needed
// when they need one and nobody confirmed it. Answers whether it was confirmed now.
std::expected<bool, errors::PosError> confirm_age_for_lines(std::string_view staff_uuid, repo::restaurant::Tab& tab,
                                                            bool needs_age_check, bool age_confirmed,
                                                            std::int64_t now_ms);

// The payload of "tab.lines_added"; with_age adds the bill's age check when it has one.
nlohmann::json lines_added_payload(const repo::restaurant::Tab& tab, const std::vector<nlohmann::json>& payload_lines,
                                   bool with_age);

// This till is paying the bill (its mark is younger than the own-hold window) or the back office holds it.
std::expected<bool, errors::PosError> payment_in_progress(db::Connection& conn, std::string_view sale_uuid,
                                                          std::int64_t now_ms);

// A line whose quantity stays as it is: fixed by the back office or a set menu, typed in, not a whole
// number of portions, or placed by the reservation's package (`package_line_uuids`).
bool line_quantity_locked(const TabLine& line, const std::vector<TabLine>& all_lines,
                          const std::vector<std::string>& package_line_uuids);

// (modifier uuid, quantity per portion, unit price) of one option line.
using OptionKey = std::tuple<std::optional<std::string>, std::int64_t, std::int64_t>;

// What makes two dish lines the same order.
struct DishKey {
  std::optional<std::int64_t> seat;
  std::int64_t course = 1;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> note;
  std::optional<std::int64_t> unit_price_cents;  // none matches any price
  std::vector<OptionKey> options;                // sorted

  bool operator==(const DishKey&) const = default;
};

DishKey dish_key(const TabLine& line, const std::vector<TabLine>& all_lines);
bool same_options(const std::vector<OptionKey>& a, const std::vector<OptionKey>& b);
// The last unsent, undiscounted dish line that a new dish of `new_key` can join; none when there is none.
std::optional<TabLine> mergeable_line(const std::vector<TabLine>& all_lines,
                                      const std::vector<std::string>& package_line_uuids, const DishKey& new_key,
                                      const std::optional<std::string>& except_line_uuid);

}  // namespace restaurant_ops
