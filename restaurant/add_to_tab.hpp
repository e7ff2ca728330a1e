#pragma once
// Ordering more on an open bill: new dishes, and a dish line's quantity raised or lowered. With the
// business's "line_quantities" on, quantities change in place and an equal dish joins its line; with it off,
// more of a dish is a new line and less only takes the line off.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/staff_session.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"
#include "restaurant/dish_lines.hpp"

namespace restaurant_ops {

// The most whole units one call changes a line by, either way.
inline constexpr std::int64_t kMaxQuantityChange = 999;

// Body of "add_to_tab": the bill as the change leaves it. An empty list changes nothing.
std::expected<TabView, errors::PosError> add_to_tab(till::Till& till, const auth::Session& session,
                                                    std::string_view sale_uuid, const std::vector<NewDish>& dishes,
                                                    bool age_confirmed);

// Body of "change_tab_line_quantity": `change` whole units more (or fewer) of one dish line.
std::expected<TabView, errors::PosError> change_tab_line_quantity(till::Till& till, const auth::Session& session,
                                                                  std::string_view sale_uuid,
                                                                  std::string_view line_uuid, std::int64_t change,
                                                                  bool age_confirmed);

// Inside the caller's transaction: the dish line `line` and its option and deposit lines scaled by `change`
// whole units (taken off when nothing is left), with one "tab.line_quantity_changed" for the dish and one
// per deposit line whose count moved.
std::expected<void, errors::PosError> apply_quantity_change(db::Connection& transaction,
                                                            std::string_view actor_staff_uuid,
                                                            repo::restaurant::Tab& tab, const TabLine& line,
                                                            const std::vector<TabLine>& lines, std::int64_t change);

// The order that made the dish line, for `quantity` portions; line_quantity_fixed for a line without item.
std::expected<NewDish, errors::PosError> dish_from_line(db::Connection& conn, const TabLine& line,
                                                        const std::vector<TabLine>& lines, std::int64_t quantity);

// Inside the caller's transaction: one dish as new lines with its "tab.lines_added".
std::expected<void, errors::PosError> add_dish(db::Connection& transaction, const auth::Session& session,
                                               repo::restaurant::Tab& tab, const NewDish& dish, bool age_confirmed,
                                               std::int64_t now_ms);

// Another unsent line of the same dish, options and price that can take more.
std::optional<TabLine> merge_candidate(const std::vector<TabLine>& lines,
                                       const std::vector<std::string>& package_line_uuids, const TabLine& line);

}  // namespace restaurant_ops
