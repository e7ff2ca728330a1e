/*
 * Deals with orphaned lines, grouped by sale. reopen_lines_as_new_bill checks the till and the
 * session, then runs reopen_lines_in in one database write: it picks the lines, opens a bill,
 * queues "tab.opened", "tab.lines_added" and, when sent dishes moved, "tab.lines_sent", in that
 * order, and finally resolves the chosen lines and writes an audit entry. leave_orphaned_lines
 * only resolves and audits. The set of moving uuids ties the steps together: it filters both the
 * refused payloads and the kitchen tickets.
 */
#include "restaurant/orphaned_line_ops.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "db/audit.hpp"
#include "db/device_state.hpp"
#include "db/orphaned_lines.hpp"
#include "db/outbox.hpp"
#include "db/outbox_refusals.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "records/decimal.hpp"
#include "records/ids.hpp"
#include "records/permission.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/ticket_json.hpp"

namespace shared_bills {

namespace orphaned_line_ops_parts {

using json = nlohmann::json;

json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Takes the groups by value so that the matching one can be moved out instead of copied; none when
// the sale has no open group.
std::optional<repo::restaurant::OrphanedLineGroup> group_of(std::vector<repo::restaurant::OrphanedLineGroup> groups,
                                                            std::string_view sale_uuid) {
  for (auto& group : groups)
    if (group.sale_uuid == sale_uuid) return std::move(group);
  return std::nullopt;
}

// The chosen dishes and their option lines in bill order, then the deposit lines that belong to any of those.
std::vector<std::string> moving_lines(const std::vector<TabLine>& lines, const std::set<std::string>& chosen) {
  // Two passes are needed. With dish A chosen, option A1 under it and a deposit on A1, the first
  // pass collects A and A1, and the second finds the deposit through `carried`. Looking in
  // `chosen` alone would leave that deposit behind, as A1 was not chosen itself.
  std::vector<std::string> moving;
  for (const TabLine& line : lines) {
    if (chosen.contains(line.uuid) || (line.parent_line_uuid && chosen.contains(*line.parent_line_uuid)))
      moving.push_back(line.uuid);
  }
  const std::set<std::string> carried(moving.begin(), moving.end());
  for (const TabLine& line : lines) {
    if (line.deposit_for_line_uuid && carried.contains(*line.deposit_for_line_uuid)) moving.push_back(line.uuid);
  }
  return moving;
}

// Copies where the order goes and the age check already made, but neither covers nor customer.
// Waiter and opener become the staff member who reopens the lines. The caller still has to fill in
// the sale uuid and the receipt fields before the bill is inserted.
repo::restaurant::Tab new_bill_from(const repo::restaurant::Tab& old, const auth::Session& session, std::int64_t now) {
  repo::restaurant::Tab tab;
  tab.order_type = old.order_type;
  tab.dining_table_uuid = old.dining_table_uuid;
  tab.tab_name = old.tab_name;
  tab.delivery_address = old.delivery_address;
  tab.delivery_phone = old.delivery_phone;
  tab.delivery_by_staff_uuid = old.delivery_by_staff_uuid;
  tab.age_confirmed_at = old.age_confirmed_at;
  tab.age_confirmed_by_staff_uuid = old.age_confirmed_by_staff_uuid;
  tab.waiter_staff_uuid = session.staff_uuid;
  tab.opened_by_staff_uuid = session.staff_uuid;
  tab.status = "open";
  tab.opened_at = now;
  tab.tab_version = 0;
  return tab;
}

// Needs the sale uuid and receipt number already set. Covers and customer are fixed nulls to match
// new_bill_from, which copies neither; copying one of them there calls for sending it here as
// well.
json opened_payload(const repo::restaurant::Tab& tab) {
  return {
      {"uuid", tab.sale_uuid},
      {"receipt_number", tab.receipt_number},
      {"order_type", tab.order_type},
      {"dining_table_uuid", text_or_null(tab.dining_table_uuid)},
      {"covers", nullptr},
      {"tab_name", text_or_null(tab.tab_name)},
      {"customer_uuid", nullptr},
      {"waiter_user_uuid", tab.waiter_staff_uuid},
      {"opened_at", time_util::rfc3339_from_ms(tab.opened_at)},
      {"delivery_address", text_or_null(tab.delivery_address)},
      {"delivery_phone", text_or_null(tab.delivery_phone)},
      {"delivery_by_user_uuid", text_or_null(tab.delivery_by_staff_uuid)},
  };
}

// The moving lines' elements of the refused payloads that are still in the outbox, and the age check of the
// last of those payloads that carried one.
std::expected<json, errors::PosError> lines_added_payload(db::Connection& conn,
                                                          const std::vector<std::string>& mutation_uuids,
                                                          const std::set<std::string>& moving) {
  // Elements are copied unchanged, in the order of `mutation_uuids` and then of each payload's own
  // list; nothing is rebuilt from the database lines.
  json added = json::array();
  std::optional<json> age_checked;
  for (const std::string& mutation_uuid : mutation_uuids) {
    VORLEK_TRY_AS(const auto entry, repo::outbox::get(conn, mutation_uuid), errors::from_db);
    // An entry that is gone, or whose payload is no object, is passed over and does not fail the
    // whole reopening.
    if (!entry || !entry->payload.is_object()) continue;
    const json& payload = entry->payload;
    if (const auto lines = payload.find("lines"); lines != payload.end() && lines->is_array()) {
      for (const json& element : *lines) {
        if (!element.is_object()) continue;
        const auto uuid = element.find("uuid");
        // The type is checked before the text is read, because nlohmann::json throws when
        // get<std::string> meets another type.
        if (uuid != element.end() && uuid->is_string() && moving.contains(uuid->get<std::string>()))
          added.push_back(element);
      }
    }
    // The whole payload is remembered, not just its time, so that the three age fields below come
    // from the same check. A later payload with a text time replaces an earlier one.
    if (const auto at = payload.find("age_confirmed_at"); at != payload.end() && at->is_string()) age_checked = payload;
  }
  json out = {{"lines", std::move(added)}};
  if (age_checked) {
    // Without an age check the three keys are left out altogether; with one, a key that its
    // payload lacks is sent as null.
    for (const char* key : {"age_confirmed_at", "age_confirmed_by_user_uuid", "age_confirmed_through"})
      out[key] = age_checked->value(key, json(nullptr));
  }
  return out;
}

// The old bill's kitchen tickets that never reached the back office follow the sent dishes to the new bill,
// with one "tab.lines_sent" that carries them again.
std::expected<void, errors::PosError> move_unsent_tickets(db::Connection& conn, repo::restaurant::Tab& new_tab,
                                                          const repo::restaurant::Tab& old_tab,
                                                          const std::set<std::string>& moving,
                                                          const auth::Session& session, std::int64_t now) {
  // Reads the new bill, so move_tab_line must have run already. Called before it, this would find
  // no sent dish and return without queuing anything.
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, new_tab.sale_uuid),
                errors::from_db);
  std::vector<TabLine> sent;
  for (const TabLine& line : lines)
    if (restaurant_ops::is_dish(line) && line.sent_at) sent.push_back(line);
  if (sent.empty()) return {};
  // The mutation has one time for all its dishes, and the earliest is taken: dishes sent at 1000
  // and 4000 give 1000. The list is not empty here and each line in it has a sent_at, which both
  // the minimum and the dereference need.
  const std::int64_t sent_at = std::ranges::min(sent, {}, [](const TabLine& l) { return *l.sent_at; }).sent_at.value();

  VORLEK_TRY_AS(const auto old_tickets, repo::restaurant::tab_tickets(conn, old_tab.sale_uuid), errors::from_db);
  std::vector<repo::restaurant::TabTicketRecord> moved;
  json carried = json::array();
  for (const auto& ticket : old_tickets) {
    // The rebasing below dereferences sent_entity_uuid, so a ticket without one must drop out
    // here. VOID tickets stay with the old bill too.
    if (!ticket.sent_entity_uuid || ticket.kind == "void") continue;
    // One moving line is enough for a ticket to be considered.
    if (std::ranges::none_of(ticket.lines,
                             [&](const TicketLine& l) { return l.line_uuid && moving.contains(*l.line_uuid); }))
      continue;
    VORLEK_TRY_AS(const std::int64_t blocked, repo::outbox::count_for_entity_blocked(conn, *ticket.sent_entity_uuid),
                  errors::from_db);
    // A count of 0 means that no blocked outbox entry belongs to the ticket's sending, so the
    // ticket stays where it is.
    if (blocked == 0) continue;
    // Only this JSON copy is cut down to the moving lines. The `ticket` record keeps its old
    // sent_entity_uuid, which the rebasing still has to read.
    json form = kitchen_ops::ticket_json(ticket);
    json kept = json::array();
    for (const json& element : form["lines"]) {
      const auto uuid = element.find("line_uuid");
      if (uuid != element.end() && uuid->is_string() && moving.contains(uuid->get<std::string>()))
        kept.push_back(element);
    }
    form["lines"] = std::move(kept);
    carried.push_back(std::move(form));
    VORLEK_TRY_VOID_AS(
        conn.execute("UPDATE tab_tickets SET sale_uuid = ?2 WHERE uuid = ?1", ticket.uuid, new_tab.sale_uuid),
        errors::from_db);
    moved.push_back(ticket);
  }

  std::vector<std::string> sent_uuids;
  for (const TabLine& line : sent) sent_uuids.push_back(line.uuid);
  // Queued even when no ticket moved, then with an empty ticket array, because the new bill does
  // have sent dishes to report.
  json payload = {{"line_uuids", sent_uuids},
                  {"line_quantities", line_quantity_entries(sent)},
                  {"sent_at", time_util::rfc3339_from_ms(sent_at)},
                  {"tickets", std::move(carried)}};
  // The entity answered here is what the moved tickets and the held mutations are pointed to next,
  // so the change has to be recorded before either of those steps.
  VORLEK_TRY(const std::string entity, restaurant_ops::record_tab_change(conn, new_tab, "tab.lines_sent",
                                                                         session.staff_uuid, std::move(payload)));
  if (moved.empty()) return {};
  VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(conn, ticket_uuids(moved), entity), errors::from_db);
  // Several tickets can come from one sending, and each old entity is rebased once: three tickets
  // from two sendings lead to two calls. `moved` holds copies made before set_ticket_sent_entity
  // ran, so the old entities are still readable.
  std::vector<std::string> rebased;
  for (const auto& ticket : moved) {
    if (std::ranges::find(rebased, *ticket.sent_entity_uuid) != rebased.end()) continue;
    rebased.push_back(*ticket.sent_entity_uuid);
    VORLEK_TRY_VOID_AS(repo::outbox::rebase_held_dependants(conn, *ticket.sent_entity_uuid, entity, now),
                       errors::from_db);
  }
  return {};
}

}  // namespace orphaned_line_ops_parts

std::vector<std::string> ticket_uuids(const std::vector<repo::restaurant::TabTicketRecord>& tickets) {
  std::vector<std::string> uuids;
  uuids.reserve(tickets.size());
  for (const auto& ticket : tickets) uuids.push_back(ticket.uuid);
  return uuids;
}

nlohmann::json line_quantity_entries(const std::vector<TabLine>& lines) {
  // Starts as an explicit array, since a default json value is null and an empty list of lines
  // would then be sent as null.
  nlohmann::json entries = nlohmann::json::array();
  for (const TabLine& line : lines)
    entries.push_back({{"line_uuid", line.uuid}, {"quantity", pricing::decimal::quantity_text(line.quantity)}});
  return entries;
}

// Runs inside the caller's database write and expects the checks on till and session to be done.
// Its steps depend on each other: the bill exists before lines move to it, and the lines have
// moved before the tickets are looked at.
std::expected<repo::restaurant::Tab, errors::PosError> reopen_lines_in(const ReopenLines& context,
                                                                       db::Connection& conn) {
  VORLEK_TRY_AS(const auto old_tab, repo::restaurant::tab(conn, context.sale_uuid), errors::from_db);
  // Only a missing row is refused; the old bill's status is not looked at, so it may be closed
  // already.
  if (!old_tab) return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));

  VORLEK_TRY_AS(auto groups, repo::restaurant::open_orphaned_lines(conn), errors::from_db);
  const auto group = orphaned_line_ops_parts::group_of(std::move(groups), context.sale_uuid);
  std::vector<std::string> chosen;
  if (group) {
    // Keeps the asked lines that the group still lists, once each and in the order asked: a group
    // of A and B, asked for B, C and B, gives just B.
    for (const std::string& uuid : context.line_uuids)
      if (std::ranges::find(group->line_uuids, uuid) != group->line_uuids.end() &&
          std::ranges::find(chosen, uuid) == chosen.end())
        chosen.push_back(uuid);
  }
  // Past this check `group` surely holds a value, as `chosen` is filled only from it; the later
  // use of group->mutation_uuids relies on that.
  if (chosen.empty()) return std::unexpected(errors::PosError(errors::kinds::LineNotOnTab{}));

  VORLEK_TRY_AS(const std::vector<TabLine> old_lines, repo::restaurant::tab_lines(conn, old_tab->sale_uuid),
                errors::from_db);
  const std::vector<std::string> moving =
      orphaned_line_ops_parts::moving_lines(old_lines, std::set<std::string>(chosen.begin(), chosen.end()));
  // The vector keeps the order for the move, while the set serves the lookups in the payload and
  // ticket steps.
  const std::set<std::string> moving_set(moving.begin(), moving.end());

  VORLEK_TRY_AS(const auto device, repo::device_state::require(conn), errors::from_db);
  // Taken after the refusals above, so an unknown bill or line uses up no receipt number.
  VORLEK_TRY_AS(const std::int64_t counter,
                repo::device_state::take_next(conn, repo::device_state::Counter::ReceiptCounter), errors::from_db);
  repo::restaurant::Tab tab = orphaned_line_ops_parts::new_bill_from(*old_tab, context.session, context.now);
  tab.sale_uuid = ids::new_uuid();
  tab.receipt_counter = counter;
  tab.receipt_number = repo::device_state::format_receipt_number(device.receipt_prefix, counter);
  VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab(conn, tab), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::set_server_version(conn, tab.sale_uuid, 0), errors::from_db);
  // Queued ahead of the changes about lines, so that the bill's opening comes before the mutations
  // that add to it.
  VORLEK_TRY_VOID(restaurant_ops::record_tab_change(conn, tab, "tab.opened", context.session.staff_uuid,
                                                    orphaned_line_ops_parts::opened_payload(tab)));

  VORLEK_TRY_VOID_AS(repo::restaurant::move_tab_line(conn, moving, tab.sale_uuid), errors::from_db);
  VORLEK_TRY(nlohmann::json added,
             orphaned_line_ops_parts::lines_added_payload(conn, group->mutation_uuids, moving_set));
  VORLEK_TRY_VOID(
      restaurant_ops::record_tab_change(conn, tab, "tab.lines_added", context.session.staff_uuid, std::move(added)));
  VORLEK_TRY_VOID(
      orphaned_line_ops_parts::move_unsent_tickets(conn, tab, *old_tab, moving_set, context.session, context.now));

  // Resolves the chosen uuids only; group lines that were not asked for are left for a later call.
  VORLEK_TRY_VOID_AS(repo::restaurant::resolve_orphaned_line(conn, chosen, context.now), errors::from_db);
  // The entry belongs to the new bill and names the old one in its details, which links the two.
  db::AuditEntry entry =
      db::AuditEntry::make("tab.lines_reopened", context.session.staff_uuid, std::nullopt, tab.sale_uuid,
                           {{"from_sale_uuid", old_tab->sale_uuid}, {"line_uuids", chosen}});
  entry.at = context.now;
  VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
  return tab;
}

std::expected<TabView, errors::PosError> reopen_lines_as_new_bill(till::Till& till, const auth::Session& session,
                                                                  std::string_view sale_uuid,
                                                                  const std::vector<std::string>& line_uuids) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  if (!live.permissions.contains(std::string(permission_text(Permission::PointsAward))))
    return std::unexpected(errors::PosError(errors::kinds::PermissionRequired{Permission::PointsAward}));
  // The time is read once, before the write, so that the bill's opening, the resolving and the
  // audit entry all carry the same moment. The context gets the session that require_restaurant
  // answered, not the one passed in.
  const ReopenLines context{std::string(sale_uuid), line_uuids, live, time_util::now_ms()};
  VORLEK_TRY(TabView view, device->db.write([&](db::Connection& conn) -> std::expected<TabView, errors::PosError> {
    VORLEK_TRY(const repo::restaurant::Tab tab, reopen_lines_in(context, conn));
    return restaurant_ops::tab_view(till, conn, live, tab);
  }));
  // Reached only when the write succeeded, so a failed reopening announces nothing.
  restaurant_ops::announce_tabs_changed(till);
  return view;
}

// Opens no bill, moves no line and queues no mutation: the sale's orphaned lines are marked as
// resolved, and an audit entry keeps which ones.
std::expected<void, errors::PosError> leave_orphaned_lines(till::Till& till, const auth::Session& session,
                                                           std::string_view sale_uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  const std::int64_t now = time_util::now_ms();
  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_AS(auto groups, repo::restaurant::open_orphaned_lines(conn), errors::from_db);
    const auto group = orphaned_line_ops_parts::group_of(std::move(groups), sale_uuid);
    // A sale without an open group is not refused: the list is then empty, and the audit entry is
    // made with no lines.
    const std::vector<std::string> lines = group ? group->line_uuids : std::vector<std::string>{};
    VORLEK_TRY_VOID_AS(repo::restaurant::resolve_orphaned_line(conn, lines, now), errors::from_db);
    db::AuditEntry entry = db::AuditEntry::make("tab.lines_left_off", live.staff_uuid, std::nullopt,
                                                std::string(sale_uuid), {{"line_uuids", lines}});
    entry.at = now;
    VORLEK_TRY_VOID_AS(repo::audit::record(conn, entry), errors::from_db);
    return {};
  }));
  restaurant_ops::announce_tabs_changed(till);
  return {};
}

}  // namespace shared_bills
