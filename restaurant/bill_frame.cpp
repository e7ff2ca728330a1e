/*
 * Supplies the steps that bill operations are built from: checking the staff session and the table
 * feature, loading an open bill, recording a change and waking the parts that react to it. A
 * change passes the gate first, then loads and alters its bill inside one write transaction,
 * records itself there, and is announced only after the commit. Recording ties the queued
 * mutation, the stored version and the edit stamp together, so they need the same transaction. The
 * remaining functions are reads and calculations on trading days, kitchen stations, sold-out marks
 * and unsent dishes.
 */
#include "restaurant/bill_frame.hpp"

#include <chrono>
#include <cstdio>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "core/local_changes.hpp"
#include "db/dish_options.hpp"
#include "db/tab_shared_state.hpp"
#include "pricing/local_time.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/shared_bill_state.hpp"

namespace restaurant_ops {

namespace {

// Null, empty and whitespace-only names all count as absent, which lets a blank item station fall
// through to the category's.
bool has_visible_text(const std::optional<std::string>& text) {
  return text && text->find_first_not_of(" \t\n\v\f\r") != std::string::npos;
}

}  // namespace

// Reads one or two hour digits, a colon and exactly two minute digits. "4:30" gives 4 * 60 + 30 =
// 270, while "4:5", "24:00" and "123:00" give none.
std::optional<int> day_start_minutes(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  int hours = 0;
  while (i < text.size() && i < 2 && digit(text[i])) hours = hours * 10 + (text[i++] - '0');
  if (i == 0 || i >= text.size() || text[i] != ':') return std::nullopt;
  ++i;
  if (i + 2 > text.size() || !digit(text[i]) || !digit(text[i + 1])) return std::nullopt;
  const int minutes = (text[i] - '0') * 10 + (text[i + 1] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

std::expected<auth::Session, errors::PosError> require_restaurant(till::Till& till, till::OpenTill& opened,
                                                                  const auth::Session& session) {
  // The session returned is the freshly checked one, and callers should act on it rather than on
  // the one passed in.
  VORLEK_TRY(auth::Session live, auth_ops::require_active_staff(till, opened.db, session));
  VORLEK_TRY(const settings::Settings loaded,
             opened.db.read([](db::Connection& conn) { return settings::Settings::load(conn); }));
  if (!loaded.features.contains(BusinessFeature::Tables)) {
    return std::unexpected(errors::PosError(errors::kinds::RestaurantOff{}));
  }
  return live;
}

std::expected<repo::restaurant::Tab, errors::PosError> load_open_tab(db::Connection& conn,
                                                                     std::string_view sale_uuid) {
  VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
  // A missing bill and one that is no longer open give the same error, so callers cannot tell them
  // apart.
  if (!tab || tab->status != "open") return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
  return std::move(*tab);
}

std::expected<std::string, errors::PosError> record_tab_change(db::Connection& conn, repo::restaurant::Tab& tab,
                                                               std::string_view kind,
                                                               std::string_view actor_staff_uuid,
                                                               nlohmann::json payload) {
  // The version is read before the mutation is queued; read afterwards, the count of unsent
  // changes would already include this one and the step below would add it twice.
  VORLEK_TRY(const std::int64_t before, shared_bills::tab_version_before(conn, tab.sale_uuid));
  if (kind != "tab.opened" && kind != "tab.merged") {
    payload["sale_uuid"] = tab.sale_uuid;
    payload["tab_version_before"] = before;
  }
  // An opening is filed under the bill's own uuid, while every other change gets a fresh one, so
  // several changes to a bill stay distinct.
  const std::string entity_uuid = kind == "tab.opened" ? tab.sale_uuid : ids::new_uuid();
  VORLEK_TRY_VOID(
      selling::queue_mutation(conn, kind, entity_uuid, tab.sale_uuid, actor_staff_uuid, std::move(payload)));
  // Only kinds starting with "tab." move the version, and a reprint does not. With 7 before,
  // "tab.lines_added" stores 8 and "tab.ticket_reprinted" stores 7.
  const bool steps = kind.starts_with("tab.") && kind != "tab.ticket_reprinted";
  tab.tab_version = steps ? before + 1 : before;
  // The caller's tab object is what gets stored, so fields it changed beforehand go in together
  // with the new version.
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
  VORLEK_TRY(const std::string name, staff_name(conn, actor_staff_uuid));
  VORLEK_TRY_VOID_AS(repo::restaurant::mark_edited_here(conn, tab.sale_uuid, time_util::now_ms(), name),
                     errors::from_db);
  return entity_uuid;
}

// Call this after the commit, so that whoever is woken finds the change already stored.
void announce_tabs_changed(till::Till& till) {
  till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  till.sync_wake.notify();
  till.kitchen_wake.notify();
}

std::string business_date(const settings::Settings& settings, std::int64_t at_ms) {
  const pricing::LocalTime local = settings.zone().local(pricing::instant_from_ms(at_ms));
  // An unreadable day start counts as midnight, and then no moment falls before it and the
  // calendar date stands.
  const int start = day_start_minutes(settings.business_day_starts_at).value_or(0);
  std::chrono::year_month_day day = local.date;
  // Going through sys_days carries the step over month and year ends: with a start of "04:00"
  // (240), 02:30 on 1 January (150) belongs to 31 December. The start minute itself is already the
  // new day.
  if (local.minutes < start) day = std::chrono::year_month_day(std::chrono::sys_days(day) - std::chrono::days(1));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

std::expected<std::optional<std::string>, errors::PosError> kitchen_station_for_line(
    db::Connection& conn, const TabLine& line, const std::vector<TabLine>& lines) {
  if (line.modifier_uuid) {
    VORLEK_TRY_AS(const auto modifier, repo::restaurant::modifier(conn, *line.modifier_uuid), errors::from_db);
    if (modifier && modifier->kitchen_station_name) return modifier->kitchen_station_name;
  }
  // An option without a station of its own follows the dish it belongs to. If the parent is not
  // among the lines given, the line's own item is used.
  const TabLine* dish = &line;
  if (line.parent_line_uuid) {
    for (const TabLine& other : lines) {
      if (other.uuid == *line.parent_line_uuid) {
        dish = &other;
        break;
      }
    }
  }
  if (!dish->item_uuid) return std::nullopt;
  VORLEK_TRY_AS(const auto names, repo::restaurant::item_station_name(conn, *dish->item_uuid), errors::from_db);
  if (has_visible_text(names.first)) return names.first;
  if (has_visible_text(names.second)) return names.second;
  return std::nullopt;
}

std::expected<std::vector<repo::restaurant::SoldOutItem>, errors::PosError> sold_out_now(
    db::Connection& conn, const settings::Settings& settings) {
  // Marks are looked up by trading day, so those made in the evening still hold after midnight
  // until the day start.
  const std::string today = business_date(settings, time_util::now_ms());
  VORLEK_TRY_AS(auto marks, repo::restaurant::sold_out_items(conn, today), errors::from_db);
  return marks;
}

bool is_sold_out(const std::vector<repo::restaurant::SoldOutItem>& marks, const std::optional<std::string>& item_uuid,
                 const std::optional<std::string>& variant_uuid, const std::optional<std::string>& modifier_uuid) {
  for (const auto& mark : marks) {
    // The check for a value comes first because two empty optionals compare equal, and a line
    // without an option would otherwise match every mark that names none.
    if (modifier_uuid && mark.modifier_uuid == modifier_uuid) return true;
    // A mark naming a variant matches only that variant, so an item asked about without a variant
    // is not sold out by it.
    if (item_uuid && mark.item_uuid == item_uuid && (!mark.variant_uuid || mark.variant_uuid == variant_uuid)) {
      return true;
    }
  }
  return false;
}

std::int64_t count_unsent_now(const std::vector<TabLine>& lines) {
  std::int64_t count = 0;
  for (const TabLine& line : lines) {
    // Counts lines, not portions: an unsent dish with quantity 3 adds 1. Unsent dishes of no
    // course, course 1 and course 2 together give 2.
    if (is_dish(line) && !line.sent_at && (!line.course || *line.course < 2)) ++count;
  }
  return count;
}

}  // namespace restaurant_ops
