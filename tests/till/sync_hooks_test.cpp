// The till's sync hooks: the refreshed token, refused and held mutations through the sync engine, and the
// collected events.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sync/enrolment.hpp"
#include "tests/till/sync_hooks_fixture.hpp"

namespace {

using nlohmann::json;
using testing_support::LaterOpsDouble;
using testing_support::SyncHooksTest;

// Converts to the till's own error first, so the texts expected below carry its prefixes, such as
// "database: stored data is invalid: ".
std::string failure_message(const engine::SyncError& error) {
  return errors::PosError::from_sync_error(error).message();
}

// A refreshed token is only parked as pending. The current and previous tokens stay as they were,
// and no event is collected.
TEST_F(SyncHooksTest, RefreshedTokenWaitsAsThePendingOne) {
  secrets::DeviceSecrets saved;
  saved.access_token = secure::String("tok-current");
  saved.previous_access_token = secure::String("tok-old");
  // Set so that the comparison of the whole struct below also covers the database key.
  saved.database_key[0] = 7;
  ASSERT_TRUE(device->secrets->save(saved).has_value());
  api::DeviceToken token;
  token.access_token = secure::String("tok-new");

  till::CoreSyncHooks hooks(*till, device);
  ASSERT_TRUE(hooks.token_refreshed(token).has_value());

  auto stored = device->secrets->load();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  auto expected = saved;
  expected.pending_access_token = secure::String("tok-new");
  EXPECT_EQ(**stored, expected);
  EXPECT_TRUE(hooks.take_events().empty());
}

// The new token is added to secrets already saved. Without any, the hook fails and must not create
// a record that holds nothing but a token.
TEST_F(SyncHooksTest, RefreshedTokenWithoutSavedSecretsSavesNothing) {
  api::DeviceToken token;
  token.access_token = secure::String("tok-new");
  till::CoreSyncHooks hooks(*till, device);
  auto refreshed = hooks.token_refreshed(token);
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().message(), "not found: device secrets");
  auto stored = device->secrets->load();
  // Two levels: the load itself must succeed, and the optional inside it must be empty.
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->has_value());
}

// The refused verdict travels from the office through the engine to the hook, which calls the
// bookings layer with the mutation and its code. The layer's event is collected and reaches the
// subscriber after the push.
TEST_F(SyncHooksTest, RefusalsAreUndoneByTheBookingsLayerOnTheEnginesTransaction) {
  later_ops->undo_events = {events::TillEvent(events::kinds::ReservationRefused{"reservation.walk_in", "no_table",
                                                                                 "Baraka", "Table Patio 4"})};
  // The row is a trace that the undo could write through the connection it was handed.
  later_ops->undo_sql = "INSERT INTO local_settings (key, value, updated_at) VALUES ('undo.ran', '1', 0)";
  const auto walk_in = queue("reservation.walk_in", "wi-1", {{"uuid", "wi-1"}}, refused("no_table"));
  ASSERT_TRUE(push().has_value());

  EXPECT_EQ(later_ops->calls(), (std::vector<LaterOpsDouble::Call>{{"undo_refused", walk_in, "no_table"}}));
  EXPECT_EQ(outbox(walk_in, "status || '|' || last_error_code"), "rejected|no_table");
  EXPECT_EQ(row("SELECT value FROM local_settings WHERE key = 'undo.ran'"), "1");
  EXPECT_EQ(emitted, (std::vector<json>{{{"event", "reservation_refused"},
                                         {"kind", "reservation.walk_in"},
                                         {"error_code", "no_table"},
                                         {"guest_name", "Baraka"},
                                         {"place", "Table Patio 4"}}}));
}

// The undo has written its row and has an event ready when it fails. All of it must go: the row is
// rolled back, the event is not emitted, and the mutation stays pending without an error code.
TEST_F(SyncHooksTest, AFailedUndoLeavesTheRefusalUnrecorded) {
  later_ops->undo_events = {events::TillEvent(events::kinds::ReservationsChanged{})};
  later_ops->undo_sql = "INSERT INTO local_settings (key, value, updated_at) VALUES ('undo.ran', '1', 0)";
  later_ops->undo_failure = errors::PosError(errors::kinds::Database{"sqlite_error", "disk I/O error"});
  const auto walk_in = queue("reservation.walk_in", "wi-1", {{"uuid", "wi-1"}}, refused("no_table"));

  auto pushed = push();
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(failure_message(pushed.error()), "database: stored data is invalid: database: disk I/O error");
  // Joining NULL with || gives NULL in SQLite, so coalesce is needed to see "pending" next to a
  // missing code.
  EXPECT_EQ(outbox(walk_in, "status || '|' || coalesce(last_error_code, '-')"), "pending|-");
  EXPECT_EQ(row("SELECT value FROM local_settings WHERE key = 'undo.ran'"), "none");
  EXPECT_TRUE(emitted.empty());
}

// A core without the bookings layer cannot undo a refused booking and must not record it as undone; a
// refusal with nothing to undo is recorded as usual.
TEST_F(SyncHooksTest, WithoutTheBookingsLayerOnlyRefusalsWithNothingToUndoAreRecorded) {
  // This second till shares the fixture's device, so it pushes from the same outbox; only its
  // hooks lack the bookings layer.
  const auto bare = till_with(nullptr);
  const auto sale = queue("sale.recorded", "sale-1", {{"sale_uuid", "sale-1"}}, refused("validation_failed"));
  const auto walk_in = queue("reservation.walk_in", "wi-1", {{"uuid", "wi-1"}}, refused("no_table"));

  auto pushed = push(bare);
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(failure_message(pushed.error()),
            "database: stored data is invalid: the refused reservation.walk_in cannot be undone: this till runs "
            "without its bookings module");
  // The sale stays rejected although the push as a whole fails: the walk-in's failure does not
  // take back a refusal that could be recorded.
  EXPECT_EQ(outbox(sale, "status"), "rejected");
  EXPECT_EQ(outbox(walk_in, "status"), "pending");
  EXPECT_TRUE(later_ops->calls().empty());
}

// Without the bookings layer the hook fails exactly when an undo is needed, so its result shows
// how each kind is classed. Reservation, waitlist and birthday grant kinds need it whatever the
// payload. A sale needs it only when birthday_grant_uuid is a string: "g" counts, the number 5
// does not.
TEST_F(SyncHooksTest, RefusalsThatNeedTheBookingsLayer) {
  struct Case {
    const char* kind;
    json payload;
    bool needs;
  };
  const Case cases[] = {
      {"sale.recorded", {{"sale_uuid", "s"}}, false},
      {"sale.recorded", {{"birthday_grant_uuid", "g"}}, true},
      {"sale.recorded", {{"birthday_grant_uuid", 5}}, false},
      {"reservation.arrived", json::object(), true},
      {"reservation.noshow", json::object(), true},
      {"reservation.seated", json::object(), true},
      {"reservation.walk_in", json::object(), true},
      {"waitlist.added", json::object(), true},
      {"waitlist.notified", json::object(), true},
      {"waitlist.seated", json::object(), true},
      {"waitlist.removed", json::object(), true},
      {"birthday_grant.redeemed", json::object(), true},
      {"tab.opened", json::object(), false},
      {"customer.created", json::object(), false},
  };
  const auto bare = till_with(nullptr);
  for (const auto& c : cases) {
    till::CoreSyncHooks hooks(*bare, device);
    repo::outbox::OutboxEntry entry;
    entry.mutation_uuid = "m-1";
    entry.kind = c.kind;
    entry.entity_uuid = "e-1";
    entry.payload = c.payload;
    bool refused_ok = false;
    // Success is returned even when the hook fails, because write asserts on the result. The
    // hook's own outcome leaves through refused_ok.
    write([&](db::Connection& conn) -> std::expected<void, db::DbError> {
      refused_ok = hooks.after_mutation_refused(conn, entry, "code").has_value();
      return {};
    });
    EXPECT_EQ(refused_ok, !c.needs) << c.kind << " " << c.payload.dump();
  }
}

// Five mutations are held but only three give a notice. Held mutations are undone by the hooks
// themselves, without a call to the bookings layer.
TEST_F(SyncHooksTest, HeldWaitlistAndWalkInMutationsUndoTheirLocalStateWithOneNotice) {
  add_bill("h-1", "takeaway", std::nullopt, "Ann");
  // The flag created_locally separates the rows: res-made and wi-here are 1 and will be removed,
  // res-kept is 0 and must survive. The entry wl-1 is 'waiting' but locally 'seated', and the bill
  // h-1 is linked to wi-here.
  sql("INSERT INTO waitlist_entries (uuid, status, source, guest_name, party_size, added_at, local_status) VALUES "
      "('wl-1', 'waiting', 'till', 'Achieng', 2, 1, 'seated');"
      "INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, guest_name, "
      "created_locally) VALUES ('res-made', 'W-1', 'seated', 'walk_in', '2024-05-01', '19:00', 2, 'Achieng', 1), "
      "('wi-here', 'W-2', 'seated', 'walk_in', '2024-05-01', '19:00', 3, 'Baraka', 1), "
      "('res-kept', 'R-1', 'confirmed', 'phone', '2024-05-01', '19:00', 3, 'Chebet', 0);"
      "INSERT INTO tab_reservations (sale_uuid, reservation_uuid, header) VALUES ('h-1', 'wi-here', '{}')");
  // The office answers "rejected", but the code depends_on_rejected makes the outbox row held, as
  // the count of five below shows.
  const json hold = refused("depends_on_rejected");
  queue("waitlist.seated", "seat-1", {{"waitlist_entry_uuid", "wl-1"}, {"reservation_uuid", "res-made"},
                                      {"sale_uuid", "h-1"}}, hold);
  queue("waitlist.added", "wl-9", {{"uuid", "wl-9"}}, hold);
  queue("reservation.seated", "res-kept", {{"reservation_uuid", "res-kept"}, {"sale_uuid", "h-1"}}, hold);
  // No reservation wi-gone is stored and no bill is named, so its notice still comes but with null
  // guest and place.
  queue("reservation.walk_in", "wi-gone", {{"uuid", "wi-gone"}}, hold);
  // The payload leaves out the reservation's uuid, yet wi-here must still be found: the notice
  // names Baraka.
  queue("reservation.walk_in", "wi-here", {{"sale_uuid", "h-1"}}, hold);
  ASSERT_TRUE(push().has_value());

  const auto notice = [](const char* kind, json guest, json place) {
    return json{{"event", "reservation_refused"}, {"kind", kind}, {"error_code", "depends_on_rejected"},
                {"guest_name", guest}, {"place", place}};
  };
  // The bill is a takeaway named Ann, hence the place "Takeaway: Ann". Adding wl-9 and seating
  // res-kept raise no notice.
  EXPECT_EQ(emitted, (std::vector<json>{notice("waitlist.seated", "Achieng", "Takeaway: Ann"),
                                        notice("reservation.walk_in", nullptr, nullptr),
                                        notice("reservation.walk_in", "Baraka", "Takeaway: Ann")}));
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE status = 'held'"), "5");
  EXPECT_EQ(column("SELECT uuid AS v FROM reservations ORDER BY uuid"), "res-kept");
  // Clearing local_status undoes the seating, which leaves the entry's own status 'waiting' in
  // force.
  EXPECT_EQ(row("SELECT coalesce(local_status, '-') FROM waitlist_entries WHERE uuid = 'wl-1'"), "-");
  // The link row stays and only its two columns are cleared; a deleted row would read "none" here.
  EXPECT_EQ(row("SELECT coalesce(reservation_uuid, '-') || '|' || coalesce(header, '-') FROM tab_reservations"),
            "-|-");
  EXPECT_TRUE(later_ops->calls().empty());
}

// A notice is less important than the transaction that produced it: if the event list cannot be
// locked, the event is dropped and the hook still succeeds.
TEST_F(SyncHooksTest, EventsAreLostNotFailedWhenTheirListIsPoisoned) {
  till::CoreSyncHooks hooks(*till, device);
  try {
    // The guard must be alive when the exception is thrown, since unwinding past it is what
    // poisons the mutex.
    auto guard = hooks.events.mutex.lock();
    throw std::runtime_error("a failure while the list is held");
  } catch (const std::runtime_error&) {
  }
  repo::outbox::OutboxEntry entry;
  entry.mutation_uuid = "m-1";
  entry.kind = "reservation.walk_in";
  entry.entity_uuid = "wi-1";
  entry.payload = json::object();
  // The write helper asserts that the hook succeeded. With a usable list this walk-in would leave
  // a notice, as wi-gone does above.
  write([&](db::Connection& conn) { return hooks.after_mutation_held(conn, entry, "depends_on_rejected"); });
  EXPECT_TRUE(hooks.take_events().empty());
}

// Emitting empties the list, so the second call adds nothing. Order holds across separate
// add_events calls, and an empty batch between them changes nothing.
TEST_F(SyncHooksTest, CollectedEventsAreEmittedOnceInTheOrderCollected) {
  till::CoreSyncHooks hooks(*till, device);
  hooks.add_events({events::TillEvent(events::kinds::TabsChanged{})});
  hooks.add_events({});
  hooks.add_events(
      {events::TillEvent(events::kinds::ReservationsChanged{}), events::TillEvent(events::kinds::ImagesChanged{})});
  till::emit_collected(*till, hooks);
  till::emit_collected(*till, hooks);
  EXPECT_EQ(emitted, (std::vector<json>{{{"event", "tabs_changed"}}, {{"event", "reservations_changed"}},
                                        {{"event", "images_changed"}}}));
}

}  // namespace
