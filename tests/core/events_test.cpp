/*
 * Checks that till events serialize to exact JSON and that an EventHub delivers them dependably to
 * its sinks. One table test pairs events with their expected text and compares the number of
 * distinct names with the size of the variant. The hub tests subscribe lambdas, emit events and
 * read at once what the lambdas wrote into local vectors, so the sinks must have run before emit
 * returns. Where the log matters, a CapturedLog replaces spdlog's default logger until the test
 * ends.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace events_test {

namespace {

using events::EventHub;
using events::TillEvent;
namespace k = events::kinds;

// Sends log lines to a text for the life of the object.
class CapturedLog {
 public:
  // The sink refers to out_ without owning it, so the stream has to exist before the logger is
  // made in the body. The logger in use is kept in previous_ for the destructor.
  CapturedLog() : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)));
  }
  // Runs before out_ is destroyed, so spdlog doesn't keep a default logger that writes to a dead
  // stream.
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Gives the TabConflict row a nested bill. Quantity{1500} counts thousandths and comes out as the
// text "1.5", while money stays in whole cents. The edited field isn't set here and is expected as
// null, not left out.
BillSummary server_bill() {
  BillSummary bill;
  bill.place = "Table 4";
  bill.receipt_number = "R-12";
  bill.total_cents = 45000;
  bill.lines = {{"Chips", pricing::Quantity{1500}, true, 30000}};
  return bill;
}

// The dumped text is compared character by character, so names, number forms and key order are
// fixed. nlohmann::json sorts object keys by default: SyncFinished{3, 40, 1, -2} gives event,
// pending, pulled, pushed, rejected, with pending as -2. An unset optional appears as null and an
// empty list as [].
TEST(TillEvents, EveryKindWritesItsNameAndFields) {
  const struct {
    TillEvent event;
    std::string_view json;
  } cases[] = {
      {k::SyncStarted{}, R"({"event":"sync_started"})"},
      {k::SyncFinished{3, 40, 1, -2}, R"({"event":"sync_finished","pending":-2,"pulled":40,"pushed":3,"rejected":1})"},
      {k::SyncFailed{"offline"}, R"({"code":"offline","event":"sync_failed"})"},
      {k::MutationRejected{"m-1", "tab.paid", "tab_not_open", "bill closed"},
       R"({"error_code":"tab_not_open","event":"mutation_rejected","kind":"tab.paid","message":"bill closed","mutation_uuid":"m-1"})"},
      {k::MutationHeld{"m-2", "sale.recorded", "waiting"},
       R"({"event":"mutation_held","kind":"sale.recorded","mutation_uuid":"m-2","reason":"waiting"})"},
      {k::DeviceRevoked{}, R"({"event":"device_revoked"})"},
      {k::TokenRejected{}, R"({"event":"token_rejected"})"},
      {k::WipeRequested{}, R"({"event":"wipe_requested"})"},
      {k::WipeCompleted{7}, R"({"event":"wipe_completed","unsynced_entries_lost":7})"},
      {k::CatalogueChanged{}, R"({"event":"catalogue_changed"})"},
      {k::ImagesChanged{}, R"({"event":"images_changed"})"},
      {k::ServerWarned{"m-3", "sale.recorded", {"stale_price", "late"}},
       R"({"event":"server_warned","kind":"sale.recorded","mutation_uuid":"m-3","warnings":["stale_price","late"]})"},
      {k::PrintJobFailed{"j-1", "receipt", "printer_timeout"},
       R"({"error_code":"printer_timeout","event":"print_job_failed","job_uuid":"j-1","kind":"receipt"})"},
      {k::PrinterOffline{"p-1", "Offline"}, R"({"event":"printer_offline","printer_id":"p-1","status":"Offline"})"},
      {k::DatabaseDamaged{"page 4"}, R"({"detail":"page 4","event":"database_damaged"})"},
      {k::BackupFailed{"no space"}, R"({"detail":"no space","event":"backup_failed"})"},
      {k::DiskFull{104857600}, R"({"event":"disk_full","free_bytes":104857600})"},
      {k::CounterMarksNotSaved{"io", "file system: /d/counters.slot1: Input/output error", {{"error", "io"}}},
       R"({"code":"io","detail":{"error":"io"},"event":"counter_marks_not_saved","message":"file system: /d/counters.slot1: Input/output error"})"},
      {k::ClockWrong{-300000}, R"({"event":"clock_wrong","offset_ms":-300000})"},
      {k::UpdateAvailable{"2.4.0"}, R"({"event":"update_available","min_app_version":"2.4.0"})"},
      {k::ResyncStarted{}, R"({"event":"resync_started"})"},
      {k::BootstrapProgress{{"items", 500, 1200, 1, 800, 5000}},
       R"({"entity":"items","event":"bootstrap_progress","expected":1200,"pages":1,"received":500,"total_expected":5000,"total_received":800})"},
      {k::SessionEnded{"s-1", "staff_inactive"}, R"({"event":"session_ended","reason":"staff_inactive","session_uuid":"s-1"})"},
      {k::ScaleStampDue{"2025-01-31", 12}, R"({"days_left":12,"event":"scale_stamp_due","expires_on":"2025-01-31"})"},
      {k::ScaleStampExpired{"2024-12-31"}, R"({"event":"scale_stamp_expired","expired_on":"2024-12-31"})"},
      {k::ScaleNotConnected{"scale_timeout"}, R"({"code":"scale_timeout","event":"scale_not_connected"})"},
      {k::KitchenTicketNotPrinted{"t-1", "Grill", "Table 4"},
       R"({"event":"kitchen_ticket_not_printed","place":"Table 4","station_name":"Grill","ticket_uuid":"t-1"})"},
      {k::TabsChanged{}, R"({"event":"tabs_changed"})"},
      {k::ReservationsChanged{}, R"({"event":"reservations_changed"})"},
      {k::ReservationRefused{"reservation.seated", "conflict", std::nullopt, std::nullopt},
       R"({"error_code":"conflict","event":"reservation_refused","guest_name":null,"kind":"reservation.seated","place":null})"},
      {k::ReservationRefused{"waitlist.added", "invalid", "Wanjiru", "Patio"},
       R"({"error_code":"invalid","event":"reservation_refused","guest_name":"Wanjiru","kind":"waitlist.added","place":"Patio"})"},
      {k::BirthdayTreatRefused{"used", std::nullopt}, R"({"error_code":"used","event":"birthday_treat_refused","place":null})"},
      {k::DishesReady{"s-2", "Table 1", "w-1", {"Soup", "Bread"}},
       R"({"dishes":["Soup","Bread"],"event":"dishes_ready","place":"Table 1","sale_uuid":"s-2","waiter_staff_uuid":"w-1"})"},
      {k::KitchenScreenGaveUp{"t-2", "Bar", "Table 2"},
       R"({"event":"kitchen_screen_gave_up","place":"Table 2","station_name":"Bar","ticket_uuid":"t-2"})"},
      {k::KitchenScreenMissed{"t-3", "Bar", "Table 3", true},
       R"({"event":"kitchen_screen_missed","place":"Table 3","printed_instead":true,"station_name":"Bar","ticket_uuid":"t-3"})"},
      {k::TabClosedElsewhere{"s-3", "Table 5", "paid"},
       R"({"event":"tab_closed_elsewhere","place":"Table 5","reason":"paid","sale_uuid":"s-3"})"},
      {k::TabConflict{"s-4", "Table 4", "lines_changed", server_bill()},
       R"({"event":"tab_conflict","kind":"lines_changed","place":"Table 4","sale_uuid":"s-4","server_bill":{"edited":null,"lines":[{"name":"Chips","quantity":"1.5","sent":true,"total_cents":30000}],"place":"Table 4","receipt_number":"R-12","total_cents":45000}})"},
      {k::LinesOrphaned{"s-5", "Table 6", {}}, R"({"event":"lines_orphaned","line_uuids":[],"place":"Table 6","sale_uuid":"s-5"})"},
      {k::BillNotice{"s-6", "Table 7", "printed twice"},
       R"({"event":"bill_notice","place":"Table 7","sale_uuid":"s-6","warning":"printed twice"})"},
  };
  std::set<std::string_view> kinds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto form = c.event.serialize();
    EXPECT_EQ(form.dump(), c.json);
    EXPECT_EQ(form.at("event"), c.event.kind());
    kinds.insert(c.event.kind());
  }
  // Fails when a kind joins the variant without a row above, and also when two kinds share a name,
  // because the set is then smaller than the variant. The two ReservationRefused rows count once.
  EXPECT_EQ(kinds.size(), std::variant_size_v<TillEvent::Kind>);
}

// The search covers part of the line: it pins the source name, the info level and the event name,
// and leaves the text in front of them free.
TEST(EventHub, WithoutSinksAnEmitOnlyLogsIt) {
  CapturedLog log;
  EventHub hub;
  hub.emit(k::CatalogueChanged{});
  EXPECT_NE(log.text().find("[vorlek_pos_core::events] [info] till event event=catalogue_changed"),
            std::string::npos)
      << log.text();
}

// Both sinks write to one list, so its entries show the order of the calls as well as their
// content.
TEST(EventHub, SinksGetEveryEventInRegistrationOrderEachItsOwnCopy) {
  EventHub hub;
  std::vector<std::string> calls;
  const auto first = hub.subscribe([&](TillEvent event) {
    calls.push_back("first " + std::string(event.kind()));
    // Changing its copy must not change what the next sink gets.
    event = k::SyncFailed{"changed"};
  });
  const auto second = hub.subscribe([&](TillEvent event) {
    // If the sinks shared one object, the first sink's change would make this "second changed" and
    // not "second offline".
    calls.push_back("second " + event.get<k::SyncFailed>()->code);
  });
  EXPECT_LT(first, second);

  hub.emit(k::SyncFailed{"offline"});
  hub.emit(k::SyncFailed{"server_error"});
  // The entries alternate between the sinks, so one event reaches both before the next is
  // delivered.
  EXPECT_EQ(calls, (std::vector<std::string>{"first sync_failed", "second offline", "first sync_failed",
                                             "second server_error"}));
}

// The throwing sink sits between two working ones: a hub that stopped at the exception would fill
// before and leave after empty. The exception must not leave emit either, or the test would end at
// the first call.
TEST(EventHub, AFailingSinkIsLoggedAndSkippedWhileTheOthersAndLaterEventsGoOn) {
  CapturedLog log;
  EventHub hub;
  std::vector<std::string> before, after;
  hub.subscribe([&](TillEvent event) { before.emplace_back(event.kind()); });
  hub.subscribe([](TillEvent) { throw std::runtime_error("screen gone"); });
  hub.subscribe([&](TillEvent event) { after.emplace_back(event.kind()); });

  hub.emit(k::TabsChanged{});
  hub.emit(k::ImagesChanged{});
  // A sink registered after the failure still gets events.
  std::vector<std::string> late;
  hub.subscribe([&](TillEvent event) { late.emplace_back(event.kind()); });
  hub.emit(k::ResyncStarted{});

  const std::vector<std::string> all{"tabs_changed", "images_changed", "resync_started"};
  EXPECT_EQ(before, all);
  EXPECT_EQ(after, all);
  // Events emitted before a subscription aren't replayed, so late lacks the first two.
  EXPECT_EQ(late, std::vector<std::string>{"resync_started"});
  // The exception's own text has to reach the log, because emit doesn't pass the exception on.
  EXPECT_NE(log.text().find("screen gone"), std::string::npos) << log.text();
}

}  // namespace

}  // namespace events_test
