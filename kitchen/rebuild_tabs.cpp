/*
 * Brings the till's open bills back in line with the back office. rebuild_tabs runs the steps in
 * order: clear old sold-out marks, reconcile when bills are shared, settle refused quantity
 * changes, then look for a first restore or for refused bill changes. Only if that look finds work
 * are the open bills requested, and rebuild_tabs_in applies them in a single write, restoring,
 * rebasing or closing bills. Network requests are made outside the writes, and notices of closed
 * bills are collected during the write and emitted after it.
 */
#include "kitchen/rebuild_tabs.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "core/shared_reads.hpp"
#include "core/tab_place.hpp"
#include "db/local_settings.hpp"
#include "db/outbox.hpp"
#include "db/sold_out.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tabs.hpp"
#include "kitchen/bill_json.hpp"
#include "records/decimal.hpp"
#include "records/ids.hpp"
#include "records/server_clock.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/reconcile_tabs.hpp"
#include "till/back_office.hpp"

namespace kitchen_ops {

namespace {

using Json = nlohmann::json;
using errors::from_db;
using errors::PosError;

// Only the presence of this setting counts: read_outlook does not look at its value.
constexpr std::string_view TABS_REBUILT = "restaurant.tabs_rebuilt";
// The matching code also travels in the BillNotice event, so it tells the screen why the quantity
// went back.
constexpr std::array<std::string_view, 3> QUANTITY_REFUSALS{"line_already_sent", "line_quantity_fixed",
                                                            "guest_lines_waiting"};

struct QuantityRefusal {
  repo::outbox::OutboxEntry entry;
  std::string code;
};

// ---- Refused quantity changes ---------------------------------------------------------------------------

std::expected<std::vector<QuantityRefusal>, PosError> read_quantity_refusals(database::Database& db) {
  return db.read([](db::Connection& conn) -> std::expected<std::vector<QuantityRefusal>, PosError> {
    std::vector<QuantityRefusal> out;
    // One query for each code, so the result is ordered by this list first and not by when the
    // changes were made.
    for (const std::string_view code : QUANTITY_REFUSALS) {
      VORLEK_TRY_AS(auto entries, repo::outbox::rejected_with_code(conn, {"tab.line_quantity_changed"}, code),
                    from_db);
      for (auto& entry : entries) out.push_back({std::move(entry), std::string(code)});
    }
    return out;
  });
}

// The dish and its options take the back office's amounts; lines its copy lacks go. Answers the place of the
// bill, none when the till no longer holds it.
std::expected<std::optional<std::string>, PosError> settle_quantity(db::Connection& conn,
                                                                    const repo::outbox::OutboxEntry& entry,
                                                                    std::string_view sale_uuid,
                                                                    std::string_view line_uuid, const Json& copy) {
  // Dismissed ahead of the bill check, so a refusal whose bill is gone does not return on the next
  // pass. It shares the write with the new amounts.
  VORLEK_TRY_VOID_AS(repo::outbox::dismiss(conn, entry.mutation_uuid), from_db);
  VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, sale_uuid), from_db);
  if (!tab) return std::nullopt;

  // Stands in when the copy is no object or has no array of lines; it then counts as having none,
  // and the dish and its options are deleted below. Static, because copy_lines keeps a pointer to
  // it.
  static const Json no_lines = Json::array();
  const Json* copy_lines = &no_lines;
  if (copy.is_object()) {
    if (const auto found = copy.find("lines"); found != copy.end() && found->is_array()) copy_lines = &*found;
  }
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), from_db);
  for (const TabLine& line : lines) {
    // Passes the dish itself and the options that hang on it; other lines of the bill keep their
    // amounts.
    if (line.uuid != line_uuid && line.parent_line_uuid != line_uuid) continue;
    const auto match = std::find_if(copy_lines->begin(), copy_lines->end(),
                                    [&](const Json& c) { return bill_text(c, "uuid") == line.uuid; });
    if (match == copy_lines->end()) {
      VORLEK_TRY_VOID_AS(repo::restaurant::delete_tab_line(conn, {line.uuid}), from_db);
      continue;
    }
    // Each amount falls back to the till's own when the copy lacks it or it cannot be read: a copy
    // with quantity "2" and no discount_cents changes the quantity and keeps the discount.
    pricing::Quantity quantity = line.quantity;
    if (const auto text = bill_text(*match, "quantity")) {
      if (const auto read = pricing::decimal::parse_quantity(*text)) quantity = *read;
    }
    VORLEK_TRY_VOID_AS(repo::restaurant::set_line_amounts(
                           conn, line.uuid, quantity, bill_integer(*match, "discount_cents").value_or(line.discount_cents),
                           bill_integer(*match, "charged_cents").value_or(line.charged_cents)),
                       from_db);
  }
  VORLEK_TRY(std::string place, restaurant_ops::tab_place(conn, *tab));
  return place;
}

std::expected<void, PosError> settle_quantity_refusals(till::Till& till, till::OpenTill& device) {
  VORLEK_TRY(const auto refusals, read_quantity_refusals(device.db));
  for (const auto& [entry, code] : refusals) {
    const auto sale_uuid = bill_text(entry.payload, "sale_uuid");
    const auto line_uuid = bill_text(entry.payload, "line_uuid");
    if (!sale_uuid || !line_uuid) continue;
    // Asked before the write begins, so the database is not held while waiting for an answer.
    const auto copy = shared_bills::fetch_server_tab(till, device, *sale_uuid);
    if (!copy) continue;  // the back office cannot be asked now; a later pass settles it
    VORLEK_TRY(const auto place,
               device.db.write([&](db::Connection& conn) -> std::expected<std::optional<std::string>, PosError> {
                 return settle_quantity(conn, entry, *sale_uuid, *line_uuid, *copy);
               }));
    // The refusal is dismissed by now, but with no bill on the till there is nothing to announce.
    if (!place) continue;
    till.events.emit(events::TillEvent{events::kinds::BillNotice{*sale_uuid, *place, code}});
    till.events.emit(events::TillEvent{events::kinds::TabsChanged{}});
  }
  return {};
}

// ---- Refused bill changes ---------------------------------------------------------------------------------

struct Outlook {
  // True only for a till without the rebuilt mark, without bills and without bill changes in its
  // outbox.
  bool first_restore = false;
  std::vector<repo::outbox::RefusedBill> refused;
};

std::expected<Outlook, PosError> read_outlook(database::Database& db, bool shared_bills) {
  return db.read([&](db::Connection& conn) -> std::expected<Outlook, PosError> {
    Outlook o;
    VORLEK_TRY_AS(const auto rebuilt, repo::local_settings::get(conn, TABS_REBUILT), from_db);
    VORLEK_TRY_AS(const bool tab_mutations, repo::outbox::has_tab_mutations(conn), from_db);
    // An unmarked till that already has a bill or a queued bill change is not restored, as the
    // back office's copies could clash with what is here.
    if (!rebuilt) {
      VORLEK_TRY_AS(const auto bills, repo::restaurant::count_tabs(conn), from_db);
      o.first_restore = bills == 0 && !tab_mutations;
    }
    // With shared bills the reconcile settles version conflicts itself.
    std::vector<std::string> codes{"tab_not_open", "tab_held_elsewhere"};
    // Without shared bills a version conflict is handled in this file: rebuild_tabs_in rebases the
    // bill if the back office still lists it.
    if (!shared_bills) codes.insert(codes.begin(), "tab_conflict");
    VORLEK_TRY_AS(o.refused, repo::outbox::rejected_tab_changes(conn, codes), from_db);
    return o;
  });
}

// No value has two causes, a bill missing from the open list or an entry without a version. The
// caller treats both alike and closes the bill.
std::optional<std::int64_t> server_version_of(const std::vector<Json>& open_bills, std::string_view sale_uuid) {
  for (const Json& bill : open_bills) {
    if (!bill.is_object() || bill_text(bill, "sale_uuid") != sale_uuid) continue;
    return bill_integer(bill, "tab_version");
  }
  return std::nullopt;
}

// Rewrites the payload's version keys for the counter; answers the counter afterwards.
std::int64_t rebase_payload(const repo::outbox::OutboxEntry& entry, std::string_view sale_uuid, Json& payload,
                            std::int64_t version) {
  // Traced from version 7: an ordinary change is given 7 and answers 8, a reprint after it is
  // given 8 and answers 8, and the next ordinary change is given 8 and answers 9. Opening a bill
  // takes no key and leaves the counter alone.
  if (entry.kind == "tab.opened") return version;
  // Raises the counter although its payload gets no version key; the changes queued after it must
  // count from the higher number.
  if (entry.kind == "birthday_grant.redeemed") return version + 1;
  if (!payload.is_object()) return version;
  if (entry.kind == "tab.merged") {
    // A merge names two bills, each with its own key. The bill merged into goes up by one; for the
    // bill merged from, the counter stays.
    if (bill_text(payload, "sale_uuid") == sale_uuid) {
      payload["into_tab_version_before"] = version;
      return version + 1;
    }
    payload["from_tab_version_before"] = version;
    return version;
  }
  payload["tab_version_before"] = version;
  // A reprint leaves the bill's version as it is.
  return entry.kind == "tab.ticket_reprinted" ? version : version + 1;
}

std::expected<void, PosError> rebase_bill(db::Connection& conn, std::string_view sale_uuid,
                                          std::int64_t server_version, std::int64_t now) {
  // The list's order matters, because each change starts from the version that the one before it
  // leaves.
  VORLEK_TRY_AS(const auto unsent, repo::outbox::unsent_tab_changes(conn, sale_uuid), from_db);
  std::int64_t version = server_version;
  for (const auto& entry : unsent) {
    Json payload = entry.payload;
    version = rebase_payload(entry, sale_uuid, payload, version);
    // The change is queued again under a new mutation id, even where rebase_payload left the
    // payload as it was.
    VORLEK_TRY_VOID_AS(repo::outbox::supersede(conn, entry.mutation_uuid, ids::new_uuid(), payload, now), from_db);
    VORLEK_TRY_VOID_AS(repo::outbox::retarget_held_dependants(conn, entry.entity_uuid, now), from_db);
  }
  VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, sale_uuid), from_db);
  if (!tab) return {};
  // Two versions are kept: with 7 from the back office and two ordinary changes waiting,
  // tab_version becomes 9 while the server version is stored as 7.
  tab->tab_version = version;
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, *tab), from_db);
  VORLEK_TRY_VOID_AS(repo::restaurant::set_server_version(conn, sale_uuid, server_version), from_db);
  return {};
}

std::expected<std::optional<ClosedBillNotice>, PosError> close_bill(db::Connection& conn, std::string_view sale_uuid,
                                                                    std::string_view code, bool shared_bills,
                                                                    std::int64_t now) {
  // With shared bills, dishes added here stay queued: the back office turns them into orphaned lines.
  std::vector<std::string> keep;
  if (shared_bills) keep.emplace_back("tab.lines_added");
  // The queue is settled before the bill is looked at, so it is cleared even for a bill that is
  // missing or already closed.
  VORLEK_TRY_VOID_AS(repo::outbox::close_unsent_tab_changes(conn, sale_uuid, code, keep), from_db);
  VORLEK_TRY_VOID_AS(repo::outbox::settle_tab_conflicts(conn, sale_uuid), from_db);
  VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, sale_uuid), from_db);
  // No notice for a bill that is not open here, so closing the same bill twice announces it once.
  if (!tab || tab->status != "open") return std::nullopt;
  tab->status = "closed_elsewhere";
  tab->closed_at = now;
  tab->closed_reason = std::string(code);
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, *tab), from_db);
  VORLEK_TRY(std::string place, restaurant_ops::tab_place(conn, *tab));
  return ClosedBillNotice{std::string(sale_uuid), std::move(place), std::string(code)};
}

std::expected<void, PosError> purge_sold_out(database::Database& db, const settings::Settings& settings) {
  // The current day comes from the server clock and the business-day settings, not from the till's
  // calendar date.
  const std::string today = restaurant_ops::business_date(settings, server::now_ms());
  return db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::restaurant::purge_day_sold_out(conn, today), from_db);
    return {};
  });
}

}  // namespace

std::expected<void, PosError> mark_tabs_rebuilt(database::Database& database) {
  const std::int64_t now = server::now_ms();
  return database.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, TABS_REBUILT, "1", now), from_db);
    return {};
  });
}

std::expected<void, PosError> rebuild_tabs_in(db::Connection& conn, const RebuildContext& context,
                                              std::vector<ClosedBillNotice>& closed) {
  // Restoring happens only on a till found to hold no bills, so it does not write over local ones.
  if (context.first_restore) {
    for (const Json& bill : context.open_bills) {
      VORLEK_TRY_VOID(restore_server_tab(conn, bill, context.settings));
    }
  }
  // Set in the same write as the restored bills, so a later pass finds the mark and does not
  // restore again.
  VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, TABS_REBUILT, "1", context.now_ms), from_db);

  for (const auto& [sale_uuid, code] : context.refused) {
    const auto version = server_version_of(context.open_bills, sale_uuid);
    // Only a version conflict on a bill that the back office still lists can be rebased. The other
    // codes, and a conflict on a bill no longer listed, end in close_bill.
    if (code == "tab_conflict" && version) {
      VORLEK_TRY_VOID(rebase_bill(conn, sale_uuid, *version, context.now_ms));
      continue;
    }
    VORLEK_TRY(auto notice, close_bill(conn, sale_uuid, code, context.shared_bills, context.now_ms));
    // Collected, not emitted, because the caller's write is still open at this point.
    if (notice) closed.push_back(std::move(*notice));
  }
  return {};
}

std::expected<void, PosError> rebuild_tabs(till::Till& till, till::OpenTill& device) {
  VORLEK_TRY(settings::Settings settings, device.db.settings());
  if (!settings.features.contains(BusinessFeature::Tables)) return {};

  // Needs no network, so it is done even when a later step fails.
  VORLEK_TRY_VOID(purge_sold_out(device.db, settings));

  VORLEK_TRY(const bool shared, database::read_shared_bills_enabled(device.db));
  if (shared) {
    VORLEK_TRY_VOID(shared_bills::reconcile_tabs(till, device));
    till.print_wake.notify();
  }

  // Comes after the reconcile and works from its own list of codes, which shares none with those
  // that read_outlook asks for.
  VORLEK_TRY_VOID(settle_quantity_refusals(till, device));

  VORLEK_TRY(Outlook outlook, read_outlook(device.db, shared));
  // The usual end of a pass: nothing to restore and nothing refused, so no request for the open
  // bills is made.
  if (!outlook.first_restore && outlook.refused.empty()) return mark_tabs_rebuilt(device.db);

  // The caller holds the device for the whole pass; the request only borrows it.
  const std::shared_ptr<till::OpenTill> borrowed(std::shared_ptr<till::OpenTill>{}, &device);
  // If this fails, the function returns with the mark unset and the refusals untouched, and the
  // next pass starts from the same state. `borrowed` owns nothing, so it must not be used after
  // `device` is gone.
  VORLEK_TRY(auto open_bills, sync_glue::refresh_online_state(till, borrowed));

  RebuildContext context;
  context.first_restore = outlook.first_restore;
  context.open_bills = std::move(open_bills);
  // Moved only now, after the purge above has used the settings.
  context.settings = std::move(settings);
  context.now_ms = server::now_ms();
  context.refused = std::move(outlook.refused);
  context.shared_bills = shared;
  std::vector<ClosedBillNotice> closed;
  VORLEK_TRY_VOID(device.db.write([&](db::Connection& conn) { return rebuild_tabs_in(conn, context, closed); }));

  // Runs after the write has succeeded, so no bill is announced as closed while its change could
  // still fail.
  for (auto& notice : closed) {
    till.events.emit(events::TillEvent{
        events::kinds::TabClosedElsewhere{std::move(notice.sale_uuid), std::move(notice.place),
                                          std::move(notice.reason)}});
  }
  // Emitted even if no bill was closed, since a restore or a rebase changes bills as well.
  till.events.emit(events::TillEvent{events::kinds::TabsChanged{}});
  return {};
}

}  // namespace kitchen_ops
