/*
 * Checks how the till takes back its own local changes when the back office refuses a queued
 * mutation. A test makes the change through the usual operations or writes an outbox row by hand,
 * then has that entry marked rejected and undone in one database write, and compares the events
 * produced and the rows left. Undoing depends on the kind of mutation, on the error code for
 * birthday treats, and on what else is still unsent. The last fixture runs the same path through a
 * real sync pass against a fake back office.
 */
#include "bookings/undo_refused.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bookings/arrivals.hpp"
#include "bookings/restaurant_layer.hpp"
#include "bookings/seat_reservation.hpp"
#include "bookings/waitlist_ops.hpp"
#include "bookings/walk_ins.hpp"
#include "core/db_errors.hpp"
#include "db/outbox.hpp"
#include "records/try.hpp"
#include "restaurant/package_lines.hpp"
#include "tests/bookings/seating_till.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"
#include "till/start.hpp"
#include "till/sync_glue.hpp"

namespace undo_refused_test {

namespace {

using json = nlohmann::json;
using testing_support::SeatingTill;

// The name is left blank and the unit price and discount are fixed, since these tests look at
// which lines go and not at what they cost.
PackageLine package_line(std::string uuid, std::string item, std::int64_t quantity) {
  return PackageLine{std::move(uuid), std::move(item), std::nullopt, "", quantity, 1000, 0, std::nullopt};
}

// A booking till whose refusals are undone by the restaurant layer the programs register.
class UndoRefused : public ::testing::Test, public SeatingTill {
 protected:
  // The base constructor opened a session before this layer was in place, so the host's session is
  // opened again afterwards. The customer row is the owner of the birthday grants further down.
  UndoRefused() {
    use_kitchen_layer(std::make_shared<reservation_ops::RestaurantLayer>());
    host_session = open_session_of(kHost);
    exec("INSERT INTO customers (uuid, phone, name, points_balance, is_walk_in, created_locally, synced_at, "
         "updated_seq) VALUES ('cust-1', '0700000001', 'Achieng', 0, 0, 0, NULL, 1)");
  }
  // A derived destructor runs before those of its bases, so the till is still alive while its
  // workers are shut down.
  ~UndoRefused() override { workers::shutdown(*till); }

  // The refused entry as the sync engine hands it over: marked rejected, then undone in the same write.
  json refuse_entry(const std::string& mutation_uuid, const std::string& code) {
    auto device = till->opened().value();
    // Marking and undoing share one write, as they must stand or fall together. The entry is read
    // after it was marked, so the undo is given the row as it stands once rejected. A uuid with no
    // outbox row ends in NotFound before the undo is called.
    auto produced = device->db.write(
        [&](db::Connection& conn) -> std::expected<std::vector<events::TillEvent>, errors::PosError> {
          VORLEK_TRY_VOID_AS(repo::outbox::mark_rejected(conn, mutation_uuid, code, "refused"), errors::from_db);
          VORLEK_TRY_AS(const auto entry, repo::outbox::get(conn, mutation_uuid), errors::from_db);
          if (!entry) return std::unexpected(errors::PosError(errors::kinds::NotFound{"the refused mutation"}));
          return till->later_ops->undo_refused(conn, *entry, code);
        });
    EXPECT_TRUE(produced.has_value()) << produced.error().message();
    json out = json::array();
    for (const auto& e : produced.value_or(std::vector<events::TillEvent>{})) out.push_back(e.serialize());
    return out;
  }

  // The newest mutation of the kind, refused with the code.
  json refuse(const std::string& kind, const std::string& code = "validation_failed") {
    // The status is not looked at, only the kind and the order of queueing. An entry refused
    // before can therefore be picked again, which the waitlist test uses.
    return refuse_entry(row("SELECT mutation_uuid FROM outbox WHERE kind = '" + kind +
                            "' ORDER BY device_seq DESC LIMIT 1"),
                        code);
  }

  // A mutation written as another till or an older build would have queued it.
  std::string queue_raw(const std::string& kind, const std::string& entity, const json& payload) {
    // The counter feeds both the uuid and device_seq, so neither repeats within a test: the first
    // entry is m-1 with 100001, the next m-2 with 100002.
    const std::string uuid = "m-" + std::to_string(++raw_count_);
    exec("INSERT INTO outbox (mutation_uuid, kind, entity_uuid, actor_staff_uuid, payload, status, device_seq, "
         "client_created_at, created_at, attempts) VALUES ('" + uuid + "', '" + kind + "', '" + entity + "', 'host-1', '" +
         payload.dump() + "', 'sending', " + std::to_string(100000 + raw_count_) + ", 1, 1, 1)");
    return uuid;
  }

  // The three columns that hold the till's own view of a booking. When all are NULL, nothing local
  // covers the server's status any longer.
  std::string local_columns(const std::string& uuid = "res-1") {
    return row("SELECT local_status, local_arrived_count, local_sale_uuid FROM reservations WHERE uuid = '" + uuid +
               "'");
  }

  TabView seat(const std::string& uuid = "res-1") {
    auto view = reservation_ops::seat_reservation(*till, host_session, {.reservation_uuid = uuid});
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(TabView{});
  }

  // Guest and place are json, so that a missing one can be passed as nullptr and compared as null.
  // The whole object is compared, so an extra or absent key fails too.
  static json refused_event(const std::string& kind, const std::string& code, const json& guest, const json& place) {
    return json{{"event", "reservation_refused"},
                {"kind", kind},
                {"error_code", code},
                {"guest_name", guest},
                {"place", place}};
  }

 private:
  int raw_count_ = 0;
};

TEST_F(UndoRefused, ArrivalsAndNoShowsShowTheServersStatusAgain) {
  struct Case {
    const char* kind;
    bool no_show;
  };
  // Both kinds start from a confirmed booking that the till alone has changed, so after the undo
  // no local column may hold a value.
  for (const Case c : {Case{"reservation.arrived", false}, Case{"reservation.noshow", true}}) {
    exec("DELETE FROM reservations; DELETE FROM outbox");
    booking("res-1", "confirmed");
    const auto marked = c.no_show ? reservation_ops::mark_no_show(*till, host_session, "res-1")
                                  : reservation_ops::mark_arrived(*till, host_session, "res-1", 2);
    ASSERT_TRUE(marked.has_value()) << marked.error().message();
    // No "sale_uuid" in the payload: no place.
    EXPECT_EQ(refuse(c.kind), json::array({refused_event(c.kind, "validation_failed", "Wanjiru", nullptr)}))
        << c.kind;
    EXPECT_EQ(local_columns(), "NULL|NULL|NULL") << c.kind;
  }
}

TEST_F(UndoRefused, ARefusedArrivalKeepsTheTillsStateWhileALaterChangeIsUnsent) {
  booking("res-1", "confirmed");
  ASSERT_TRUE(reservation_ops::mark_arrived(*till, host_session, "res-1", std::nullopt).has_value());
  // Seating queues further mutations for the same booking, and these are still unsent when the
  // arrival is refused.
  const TabView view = seat();
  const std::string before = local_columns();
  EXPECT_EQ(before, "seated|4|" + view.summary.sale_uuid);

  // The refusal is reported although nothing is rolled back: the event tells of the refused
  // mutation, not of a change in the booking.
  EXPECT_EQ(refuse("reservation.arrived"),
            json::array({refused_event("reservation.arrived", "validation_failed", "Wanjiru", nullptr)}));
  EXPECT_EQ(local_columns(), before);  // the seating is still to be sent

  // Once nothing else is waiting, the till's state goes.
  exec("UPDATE outbox SET status = 'applied' WHERE kind <> 'reservation.arrived'");
  // The first arrival is already rejected and everything else now counts as applied, so this new
  // entry is the only one open. Refusing it clears the columns, even though they were last set by
  // the seating.
  const std::string arrived = queue_raw("reservation.arrived", "res-1", {{"reservation_uuid", "res-1"}});
  refuse_entry(arrived, "reservation_not_open");
  EXPECT_EQ(local_columns(), "NULL|NULL|NULL");
}

TEST_F(UndoRefused, ARefusedSeatingTakesItsSetMenuOffTheOpenBill) {
  booking("res-1");
  // The three lines take the three ways a set menu line can stand when the refusal comes: sent to
  // the kitchen, not sent yet, and already taken off the bill.
  ReservationPackage package;
  package.name = "Set menu";
  package.head_count = 4;
  package.lines = {package_line("pl-1", "item-bread", 2), package_line("pl-2", "item-soap", 1),
                   package_line("pl-3", "item-bread", 1)};
  set_package("res-1", package);
  // A deposit is needed here so that the 0 expected on the bill's link further down shows a reset
  // and not a value that was 0 from the start.
  exec("UPDATE reservations SET deposit_paid_cents = 5000");
  const TabView view = seat();
  const std::string sale = view.summary.sale_uuid;
  const std::string sent = reservation_ops::package_line_uuid("pl-1", sale);
  const std::string unsent = reservation_ops::package_line_uuid("pl-2", sale);
  const std::string gone = reservation_ops::package_line_uuid("pl-3", sale);
  // The first went to the kitchen and has an option; the waiter took the third off already.
  exec("UPDATE tab_lines SET sent_at = 1714577400000 WHERE uuid = '" + sent + "'");
  // An option hangs on its parent line and has no package line of its own. It must go along with
  // the parent, without a void of its own.
  TabLine option = dish("option-1", sale, 10, 100);
  option.parent_line_uuid = sent;
  store_line(option);
  exec("DELETE FROM tab_lines WHERE uuid = '" + gone + "'");
  // Read after the direct edits above, so the difference measured later comes from the undo alone.
  const std::string version = row("SELECT tab_version FROM tabs");

  EXPECT_EQ(refuse("reservation.seated", "reservation_not_open"),
            json::array({refused_event("reservation.seated", "reservation_not_open", "Wanjiru", "Table T1")}));

  EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "0");
  EXPECT_EQ(row("SELECT status FROM tabs"), "open");
  // Two voids for four lines: the option is covered by its parent's void, and the line that was
  // already gone is passed over instead of being voided again.
  const auto voided = payloads("tab.line_voided");
  ASSERT_EQ(voided.size(), 2u);
  EXPECT_EQ(voided[0]["line_uuid"], sent);
  EXPECT_EQ(voided[0]["reason"], "Seating refused");
  EXPECT_EQ(voided[0]["voided_by_user_uuid"], kHost);
  EXPECT_EQ(voided[0]["approved_by_user_uuid"], nullptr);
  // The sent line needs a kitchen ticket to call it back. The unsent one was not announced to the
  // kitchen, so its ticket is null.
  ASSERT_TRUE(voided[0]["void_ticket"].is_object());
  EXPECT_EQ(voided[0]["void_ticket"]["kind"], "void");
  EXPECT_EQ(voided[1]["line_uuid"], unsent);
  EXPECT_EQ(voided[1]["void_ticket"], nullptr);
  // The version rises by one for each void, so by 2 here, and the removed option does not count.
  EXPECT_EQ(row("SELECT tab_version FROM tabs"), std::to_string(std::stoll(version) + 2));

  const std::string ticket = voided[0]["void_ticket"]["uuid"].get<std::string>();
  // The comparison inside the SELECT prints 1 when it holds: the void ticket points to the same
  // entity as the queued mutation that voided the sent line.
  EXPECT_EQ(row("SELECT kind, void_reason, sent_entity_uuid = (SELECT entity_uuid FROM outbox WHERE "
                "json_extract(payload, '$.line_uuid') = '" + sent + "') FROM tab_tickets WHERE uuid = '" + ticket +
                "'"),
            "void|Seating refused|1");
  // The link row stays and is only emptied: no booking, no header, no deposit.
  EXPECT_EQ(row("SELECT reservation_uuid, header, deposit_cents FROM tab_reservations"), "NULL|NULL|0");
  // This mark has to go as well, because a booking that carries it counts as having its package
  // placed and would get no set menu at a later seating.
  EXPECT_EQ(row("SELECT package_lines_sale_uuid FROM reservations"), "NULL");
  EXPECT_EQ(local_columns(), "NULL|NULL|NULL");
}

TEST_F(UndoRefused, ARefusedSeatingOfAClosedBillOnlyUnlinksTheBooking) {
  booking("res-1");
  ReservationPackage package;
  package.name = "Set menu";
  package.head_count = 4;
  package.lines = {package_line("pl-1", "item-bread", 2)};
  set_package("res-1", package);
  seat();
  // A paid bill is settled, so its lines stay and no void is queued. The booking is still released
  // from it.
  exec("UPDATE tabs SET status = 'paid'");

  EXPECT_EQ(refuse("reservation.seated").size(), 1u);
  EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "1");
  EXPECT_EQ(payloads("tab.line_voided").size(), 0u);
  EXPECT_EQ(row("SELECT reservation_uuid, header, deposit_cents FROM tab_reservations"), "NULL|NULL|0");
  EXPECT_EQ(local_columns(), "NULL|NULL|NULL");
}

TEST_F(UndoRefused, ABillLinkedToAnotherBookingKeepsItsLink) {
  booking("res-1");
  booking("res-2", "arrived", {"table-2"});
  const TabView first = seat("res-1");
  // A seating of res-2 naming res-1's bill, refused.
  const std::string seating = queue_raw("reservation.seated", "res-2",
                                        {{"reservation_uuid", "res-2"}, {"sale_uuid", first.summary.sale_uuid}});
  // The place comes from the bill named in the payload, res-1's at Table T1. The guest's name does
  // not tell the two bookings apart, as booking() gives every party the same one.
  EXPECT_EQ(refuse_entry(seating, "validation_failed"),
            json::array({refused_event("reservation.seated", "validation_failed", "Wanjiru", "Table T1")}));
  // A bill loses its link only to the booking whose seating was refused, and this one belongs to
  // res-1.
  EXPECT_EQ(row("SELECT reservation_uuid FROM tab_reservations"), "res-1");
}

TEST_F(UndoRefused, ARefusedWalkInGoesButItsBillStaysOpen) {
  auto walked = reservation_ops::record_walk_in(
      *till, host_session, {.party_size = 2, .name = "Otieno", .dining_table_uuid = "table-1", .open_bill = true});
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  EXPECT_EQ(refuse("reservation.walk_in"),
            json::array({refused_event("reservation.walk_in", "validation_failed", "Otieno", "Table T1")}));
  // The walk-in's row was created by this till, so undoing it means deleting the row. The bill
  // outlives it with an empty link and can still be charged.
  EXPECT_EQ(row("SELECT count(*) FROM reservations"), "0");
  EXPECT_EQ(row("SELECT status FROM tabs"), "open");
  EXPECT_EQ(row("SELECT IFNULL(reservation_uuid, 'none') FROM tab_reservations"), "none");
}

TEST_F(UndoRefused, RefusedWaitlistChangesReplayWhatIsStillUnsent) {
  auto added = waitlist_ops::add_to_waitlist(*till, host_session, {.party_size = 3, .name = "Kamau"});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  // Kept as a copy, since the entry's row is deleted further down.
  const std::string entry = added->uuid;
  ASSERT_TRUE(waitlist_ops::notify_entry(*till, host_session, entry).has_value());

  // The notice refused: the entry waits again, nobody told.
  EXPECT_EQ(refuse("waitlist.notified"),
            json::array({refused_event("waitlist.notified", "validation_failed", "Kamau", nullptr)}));
  // The entry itself is still there, because the mutation that added it has not been refused yet.
  EXPECT_EQ(row("SELECT IFNULL(local_status, 'none') FROM waitlist_entries"), "none");

  // Adding it refused: the till's own entry goes.
  EXPECT_EQ(refuse("waitlist.added").size(), 1u);
  EXPECT_EQ(row("SELECT count(*) FROM waitlist_entries"), "0");
  // The entry is gone: no guest to name.
  EXPECT_EQ(refuse("waitlist.added"),
            json::array({refused_event("waitlist.added", "validation_failed", nullptr, nullptr)}));
}

TEST_F(UndoRefused, ARefusedWaitlistSeatingDropsTheWalkInItMade) {
  auto added = waitlist_ops::add_to_waitlist(*till, host_session, {.party_size = 3, .name = "Kamau"});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  auto seated = waitlist_ops::seat_entry(*till, host_session, {.waitlist_entry_uuid = added->uuid,
                                                               .dining_table_uuid = "table-2"});
  ASSERT_TRUE(seated.has_value()) << seated.error().message();
  // Seating from the waitlist writes a reservation of its own. It is counted first so that the 0
  // after the refusal proves a removal.
  ASSERT_EQ(row("SELECT count(*) FROM reservations"), "1");
  // The guest is named from the waitlist entry and the place from the bill that was opened at the
  // table.
  EXPECT_EQ(refuse("waitlist.seated"),
            json::array({refused_event("waitlist.seated", "validation_failed", "Kamau", "Table T2")}));
  EXPECT_EQ(row("SELECT count(*) FROM reservations"), "0");
  EXPECT_EQ(row("SELECT status FROM tabs"), "open");
}

// The error code decides about the grant. Used elsewhere means it stays spent, not found means the
// till's copy is deleted, and other codes make it free to use again.
TEST_F(UndoRefused, RefusedTreatsFreeDropOrKeepTheGrantByTheirCode) {
  struct Case {
    const char* kind;
    const char* code;
    json events;
    const char* grant;  // used_on_sale_uuid, or "gone"
    const char* bill_treat;
  };
  const json treat_event = {{"event", "birthday_treat_refused"}, {"error_code", nullptr}, {"place", "Table T1"}};
  auto event = [&](const char* code) {
    json e = treat_event;
    e["error_code"] = code;
    return json::array({e});
  };
  // A counter sale has no table, so its event differs from the others only in the null place.
  json counter_event = event("birthday_grant_used");
  counter_event[0]["place"] = nullptr;
  // In the fourth row the refused sale is sale-c, while the treat sits on the open bill sale-t, so
  // that bill keeps it. In the last row the grant is freed, the treat leaves the bill too, and no
  // event is produced.
  const Case cases[] = {
      {"birthday_grant.redeemed", "birthday_grant_used", event("birthday_grant_used"), "sale-t", "NULL"},
      {"birthday_grant.redeemed", "birthday_grant_not_found", event("birthday_grant_not_found"), "gone", "NULL"},
      {"birthday_grant.redeemed", "validation_failed", event("validation_failed"), "NULL", "NULL"},
      {"sale.recorded", "birthday_grant_used", counter_event, "sale-t", "grant-1"},
      {"sale.recorded", "validation_failed", json::array(), "NULL", "NULL"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM outbox; DELETE FROM tab_reservations; DELETE FROM tabs; DELETE FROM birthday_grants");
    exec("INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, dining_table_uuid, "
         "waiter_staff_uuid, opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('sale-t', 'T1-1', 1, "
         "'dine_in', 'table-1', 'waiter-1', 'waiter-1', 1, 1, 'open')");
    // The grant starts as spent on sale-t, which is how the till leaves it after redeeming. A
    // freed grant therefore shows as a change to NULL.
    exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, valid_from, valid_to, updated_seq, "
         "used_on_sale_uuid, used_at) VALUES ('grant-1', 'cust-1', 'free_item', 'Cake', '2024-01-01', "
         "'2099-01-01', 1, 'sale-t', 5)");
    exec("INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid) VALUES ('sale-t', 'grant-1')");
    const std::string label = std::string(c.kind) + " " + c.code;
    // The two kinds name the grant under different keys: birthday_grant_uuid in a recorded sale,
    // grant_uuid in a redemption.
    const json payload = std::string(c.kind) == "sale.recorded"
                             ? json{{"birthday_grant_uuid", "grant-1"}, {"uuid", "sale-c"}}
                             : json{{"grant_uuid", "grant-1"}, {"sale_uuid", "sale-t"}};
    const std::string refused = queue_raw(c.kind, std::string(c.kind) == "sale.recorded" ? "sale-c" : "grant-1",
                                          payload);
    EXPECT_EQ(refuse_entry(refused, c.code), c.events) << label;
    // Two layers tell two cases apart: the inner IFNULL turns an unspent grant into the text NULL,
    // and the outer one answers "gone" when there is no row at all, since a subquery without rows
    // is itself NULL.
    const std::string grant = row("SELECT IFNULL((SELECT IFNULL(used_on_sale_uuid, 'NULL') FROM birthday_grants), "
                                  "'gone')");
    EXPECT_EQ(grant, c.grant) << label;
    EXPECT_EQ(row("SELECT IFNULL(birthday_grant_uuid, 'NULL') FROM tab_reservations"), c.bill_treat) << label;
  }
}

TEST_F(UndoRefused, KindsWithNothingToUndoAnswerNoEvent) {
  struct Case {
    const char* kind;
    json payload;
  };
  // These entries are still marked rejected like the others. The answer is an empty list and not
  // an error, so a kind that needs no undoing does not fail the write.
  const Case cases[] = {
      {"sale.recorded", {{"uuid", "sale-c"}}},  // no grant named
      {"shift.closed", {{"shift_uuid", "shift-1"}}},
      {"tab.opened", {{"uuid", "sale-1"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refuse_entry(queue_raw(c.kind, "e-1", c.payload), "validation_failed"), json::array()) << c.kind;
  }
}

// The till enrolled against a back office that refuses every reservation change it is sent.
class RefusingBackOffice : public UndoRefused {
 protected:
  // The members are built before this body runs, so the fake server already has an address to
  // store as the till's back office.
  RefusingBackOffice() {
    exec("UPDATE device_state SET api_base_url = '" + office.base_url() + "'");
    secrets::DeviceSecrets saved;
    saved.database_key = testing_support::test_key();
    saved.access_token = secure::String("token-1");
    EXPECT_TRUE((*till->opened())->secrets->save(saved).has_value());
    const std::string api = "/api/v1/pos";
    // Each mutation sent gets its own result under its uuid. Only kinds that start with
    // "reservation." are rejected, and the rest are applied, so bills and other entries pass
    // normally.
    office.on("POST", api + "/mutations", [](const testing_support::RecordedRequest& r) {
      json results = json::array();
      const json body = json::parse(r.body);
      for (const auto& m : body.at("mutations")) {
        const bool booking = m.at("type").get<std::string>().starts_with("reservation.");
        results.push_back(booking ? json{{"uuid", m.at("uuid")},
                                         {"status", "rejected"},
                                         {"error_code", "reservation_not_open"},
                                         {"message", "the booking was cancelled"}}
                                  : json{{"uuid", m.at("uuid")}, {"status", "applied"}, {"result", json::object()}});
      }
      return testing_support::FakeResponse::json(200, json{{"results", results}}.dump());
    });
    // An empty page with has_more false ends the download after one request, so no server row
    // overwrites the booking under test.
    office.on("GET", api + "/changes",
              testing_support::FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));
    const json device = {{"uuid", "till-1"},        {"tenant_id", 1},         {"name", "Front till"},
                         {"code", "T01"},           {"kind", "till"},         {"branch_uuid", "branch-1"},
                         {"receipt_prefix", "NRB"}, {"settings", nullptr},    {"wipe_requested", false},
                         {"next_receipt_counter", nullptr}, {"last_device_seq", nullptr},
                         {"branch_lan_secret", nullptr}, {"tls_fingerprint", nullptr}, {"runs_store_hub", false},
                         {"hub_address", nullptr}, {"updated_at", nullptr}};
    office.on("POST", api + "/device/heartbeat",
              testing_support::FakeResponse::json(200, json{{"device", device}}.dump()));
    office.on("GET", api + "/tabs/open", testing_support::FakeResponse::json(200, R"({"data":[]})"));
  }

  testing_support::FakeBackOffice office;
  // Declared after the server because its initializer asks the server for the CA file, and members
  // are built in the order they are declared.
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
};

TEST_F(RefusingBackOffice, ARefusedArrivalReachesTheScreensAfterTheSyncPass) {
  booking("res-1", "confirmed");
  ASSERT_TRUE(reservation_ops::mark_arrived(*till, host_session, "res-1", std::nullopt).has_value());
  // No count was given, so the whole party of 4 is taken as arrived. No bill exists yet, hence the
  // NULL sale.
  EXPECT_EQ(local_columns(), "arrived|4|NULL");

  // The pass succeeds although a mutation in it was refused: a rejection is an answer to that
  // entry, not a failure of the sync.
  const auto pass = sync_glue::sync_now(*till);
  ASSERT_TRUE(pass.has_value()) << pass.error().message();
  EXPECT_EQ(row("SELECT status, last_error_code FROM outbox WHERE kind = 'reservation.arrived'"),
            "rejected|reservation_not_open");
  EXPECT_EQ(local_columns(), "NULL|NULL|NULL");
  std::vector<json> refused;
  // Other events may be raised during the test, so only the refusals are kept. The comparison
  // below then also proves that the refusal was announced exactly once.
  for (const auto& e : events()) {
    if (e.kind() == "reservation_refused") refused.push_back(e.serialize());
  }
  EXPECT_EQ(refused, (std::vector<json>{
                         refused_event("reservation.arrived", "reservation_not_open", "Wanjiru", nullptr)}));
}

}  // namespace

}  // namespace undo_refused_test
