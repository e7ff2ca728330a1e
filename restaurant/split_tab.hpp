#pragma once
// Splitting a bill between guests: the first guest keeps what nobody was given, every other guest's dishes
// go to a new bill of their own, each with its own receipt number. One "tab.split" on the source bill.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/staff_session.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"

namespace restaurant_ops {

// One group per new bill, in the order the bills are opened: the uuids of the dishes it takes.
using SplitGroups = std::vector<std::vector<std::string>>;

// Body of "split_tab": the source bill's view, then the new bills' views in group order.
std::expected<std::vector<TabView>, errors::PosError> split_tab(till::Till& till, const auth::Session& session,
                                                                std::string_view sale_uuid,
                                                                const SplitGroups& groups);

// Inside the caller's write transaction; `now_ms` opens every new bill.
std::expected<std::vector<TabView>, errors::PosError> split_tab_in(till::Till& till, db::Connection& transaction,
                                                                   std::string_view sale_uuid,
                                                                   const SplitGroups& groups, std::int64_t now_ms,
                                                                   const auth::Session& session);

// The lines, in bill order, that go with one group's dishes: the dishes, their options, their deposits and
// the deposits of their options.
std::vector<std::string> lines_moving_with(const std::vector<TabLine>& lines, const std::vector<std::string>& group);

void push_tab_view(std::vector<TabView>& list, TabView view);

}  // namespace restaurant_ops
