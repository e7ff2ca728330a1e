#pragma once
// What every bill operation shares: the restaurant gate, the open bill, recording a change with its version
// and outbox mutation, the notice after the commit, and the small reads several operations make (business
// date, kitchen station, sold-out marks, dishes waiting for the kitchen).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/tab_place.hpp"
#include "core/till_gate.hpp"
#include "db/sold_out.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/staff_session.hpp"
#include "records/tab_line.hpp"
#include "restaurant/staff_names.hpp"
#include "selling/restaurant_pieces.hpp"

namespace restaurant_ops {

// The session, checked live and active, when the business takes table orders; restaurant_off otherwise.
std::expected<auth::Session, errors::PosError> require_restaurant(till::Till& till, till::OpenTill& opened,
                                                                  const auth::Session& session);

// The bill when it is stored and open; tab_not_open otherwise.
std::expected<repo::restaurant::Tab, errors::PosError> load_open_tab(db::Connection& conn, std::string_view sale_uuid);

// Queues the change's mutation and raises the bill's version, recomputed from the back office's last version
// and the bill's unsent changes; stamps the edit as made on this till. Every kind but "tab.opened" and
// "tab.merged" gets "sale_uuid" and "tab_version_before" in its payload. Answers the mutation's entity uuid.
std::expected<std::string, errors::PosError> record_tab_change(db::Connection& conn, repo::restaurant::Tab& tab,
                                                               std::string_view kind,
                                                               std::string_view actor_staff_uuid,
                                                               nlohmann::json payload);

// After a committed change: the "tabs_changed" event, then the sync and kitchen wake-ups.
void announce_tabs_changed(till::Till& till);

// The trading day ("%Y-%m-%d") of the moment in the branch's zone: before the day start it is still the
// previous day.
std::string business_date(const settings::Settings& settings, std::int64_t at_ms);
// Minutes after midnight of an "H:MM" or "HH:MM" day start (anything after the minutes is ignored); none
// when it does not read as a time of day.
std::optional<int> day_start_minutes(std::string_view text);

// The kitchen station of a line: its option's station, else that of its dish's item, else its category's.
std::expected<std::optional<std::string>, errors::PosError> kitchen_station_for_line(
    db::Connection& conn, const TabLine& line, const std::vector<TabLine>& lines);

// The sold-out marks in force on today's business date.
std::expected<std::vector<repo::restaurant::SoldOutItem>, errors::PosError> sold_out_now(
    db::Connection& conn, const settings::Settings& settings);
// An option mark matches its option; an item mark matches the item, every variant when it names none.
bool is_sold_out(const std::vector<repo::restaurant::SoldOutItem>& marks, const std::optional<std::string>& item_uuid,
                 const std::optional<std::string>& variant_uuid, const std::optional<std::string>& modifier_uuid);

// Dishes that would go to the kitchen now: unsent, and of no course or the first.
std::int64_t count_unsent_now(const std::vector<TabLine>& lines);

// A dish line: neither an option of another line nor a deposit.
inline bool is_dish(const TabLine& line) { return !line.parent_line_uuid && !line.deposit_for_line_uuid; }

// The common course of a bill change: the device (refused when damaged or waiting for an update), the gate,
// one write transaction running `body(conn, session)`, and after the commit the notice. The body's answer,
// or the first failure, with nothing written then.
template <class Body>
auto change_tab(till::Till& till, const auth::Session& session, Body&& body)
    -> std::invoke_result_t<Body&, db::Connection&, const auth::Session&> {
  auto device = till.opened_ready();
  if (!device) return std::unexpected(std::move(device.error()));
  auto live = require_restaurant(till, **device, session);
  if (!live) return std::unexpected(std::move(live.error()));
  auto result = (*device)->db.write([&](db::Connection& conn) { return body(conn, std::as_const(*live)); });
  if (result) announce_tabs_changed(till);
  return result;
}

}  // namespace restaurant_ops
