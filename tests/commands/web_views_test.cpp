/*
 * Sends till events and bootstrap progress through the command layer and compares the channel and
 * the exact JSON text that reach the screens. Screens takes the place of the windows: its emitter
 * records each send in order. Some tests hand that emitter straight to the emit functions, others
 * register it as a sink on an EventHub and emit there. The last test mixes in emitters that fail,
 * to show that one broken sink does not keep an event from the others.
 */
#include "commands/web_views.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "records/bootstrap_progress.hpp"
#include "tests/support/log_capture.hpp"

namespace web_views_test {

namespace {

namespace k = events::kinds;
using events::TillEvent;

// What the screens were sent, in order.
struct Screens {
  std::mutex mutex;  // guards sent
  // The tests read this without the lock, which relies on the sends being over when the emit call
  // returns.
  std::vector<std::pair<std::string, std::string>> sent;

  // The emitter keeps a pointer to this object, so Screens must be alive for every call made
  // through it.
  commands::Emitter emitter() {
    return [this](std::string_view channel, std::string payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      // The channel is only a view that may end with the call, so its text is copied.
      sent.emplace_back(std::string(channel), std::move(payload));
      return {};
    };
  }
};

BillSummary server_bill() {
  BillSummary bill;
  bill.place = "Table 4";
  bill.receipt_number = "R-12";
  bill.total_cents = 45000;
  // Quantity counts thousandths: 1500 is written as "1.5". `edited` stays unset and is written as
  // null.
  bill.lines = {{"Chips", pricing::Quantity{1500}, true, 30000}};
  return bill;
}

TEST(TillEventText, EventFirstThenTheKindsMembersInTheirOrder) {
  // The texts are compared as they stand, since parsing them would lose the order of the members.
  // The cases also fix that an unset optional is written as null rather than left out, that a
  // negative count keeps its sign, and that a bill is nested as an object.
  const struct {
    TillEvent event;
    std::string_view text;
  } cases[] = {
      {k::SyncStarted{}, R"({"event":"sync_started"})"},
      {k::SyncFinished{3, 40, 1, -2}, R"({"event":"sync_finished","pushed":3,"pulled":40,"rejected":1,"pending":-2})"},
      {k::MutationRejected{"m-1", "tab.paid", "tab_not_open", "bill closed"},
       R"({"event":"mutation_rejected","mutation_uuid":"m-1","kind":"tab.paid","error_code":"tab_not_open","message":"bill closed"})"},
      {k::ServerWarned{"m-3", "sale.recorded", {"stale_price", "late"}},
       R"({"event":"server_warned","mutation_uuid":"m-3","kind":"sale.recorded","warnings":["stale_price","late"]})"},
      {k::ReservationRefused{"reservation.seated", "table_taken", std::nullopt, std::nullopt},
       R"({"event":"reservation_refused","kind":"reservation.seated","error_code":"table_taken","guest_name":null,"place":null})"},
      {k::KitchenScreenMissed{"t-1", "Grill", "Table 2", true},
       R"({"event":"kitchen_screen_missed","ticket_uuid":"t-1","station_name":"Grill","place":"Table 2","printed_instead":true})"},
      {k::BootstrapProgress{{"items", 200, 450, 2, 260, 900}},
       R"({"event":"bootstrap_progress","entity":"items","received":200,"expected":450,"pages":2,"total_received":260,"total_expected":900})"},
      {k::TabConflict{"s-1", "Table 4", "tab.paid", server_bill()},
       R"({"event":"tab_conflict","sale_uuid":"s-1","place":"Table 4","kind":"tab.paid","server_bill":{"place":"Table 4","receipt_number":"R-12","total_cents":45000,"lines":[{"name":"Chips","quantity":"1.5","sent":true,"total_cents":30000}],"edited":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new Screens for each case makes the size of 1 below mean one send for this event alone.
    Screens screens;
    commands::emit_till_event(screens.emitter(), c.event);
    ASSERT_EQ(screens.sent.size(), 1u);
    EXPECT_EQ(screens.sent[0].first, "vorlek://till-event");
    EXPECT_EQ(screens.sent[0].second, c.text);
  }
}

TEST(BootstrapProgressText, CarriesAllSixCountsInOrderAlsoOnAnEntitysFirstPage) {
  Screens screens;
  // The first report comes before any row: received, pages and total_received are 0 and are still
  // written.
  commands::emit_bootstrap_progress(screens.emitter(), {"staff", 0, 12, 0, 0, 12});
  commands::emit_bootstrap_progress(screens.emitter(), {"staff", 12, 12, 1, 12, 12});
  ASSERT_EQ(screens.sent.size(), 2u);
  EXPECT_EQ(screens.sent[0].first, "vorlek://bootstrap-progress");
  EXPECT_EQ(screens.sent[0].second,
            R"({"entity":"staff","received":0,"expected":12,"pages":0,"total_received":0,"total_expected":12})");
  // On this channel the text has no "event" member, unlike the same counts sent as a till event.
  EXPECT_EQ(screens.sent[1].second,
            R"({"entity":"staff","received":12,"expected":12,"pages":1,"total_received":12,"total_expected":12})");
}

TEST(TillEventSink, EachEventOfTheHubReachesTheScreensOnce) {
  Screens screens;
  events::EventHub hub;
  commands::register_till_event_sink(hub, screens.emitter());
  // A kind without members still gives an object, holding only its event name.
  hub.emit(k::CatalogueChanged{});
  hub.emit(k::DiskFull{1024});
  ASSERT_EQ(screens.sent.size(), 2u);
  EXPECT_EQ(screens.sent[0].second, R"({"event":"catalogue_changed"})");
  EXPECT_EQ(screens.sent[1].second, R"({"event":"disk_full","free_bytes":1024})");
}

TEST(TillEventSink, AFailedSendLeavesAWarningAndTheOtherSinksStillGetTheEvent) {
  testing_support::LogCapture log;
  events::EventHub hub;
  // One sink returns an error and the next throws. Both must end as the same warning with their
  // own reason, and neither may escape from hub.emit.
  commands::register_till_event_sink(hub, [](std::string_view, std::string) -> std::expected<void, std::string> {
    return std::unexpected("no window");
  });
  commands::register_till_event_sink(hub, [](std::string_view, std::string) -> std::expected<void, std::string> {
    throw std::runtime_error("window gone");
  });
  Screens screens;
  // The working sink is registered after the two failing ones, so it shows that their failures do
  // not end the round.
  commands::register_till_event_sink(hub, screens.emitter());
  hub.emit(k::TabsChanged{});
  EXPECT_EQ(screens.sent.size(), 1u);
  EXPECT_NE(log.text().find("could not send a till event to the screens error=no window"), std::string::npos);
  EXPECT_NE(log.text().find("could not send a till event to the screens error=window gone"), std::string::npos);

  // A progress report that cannot be sent is dropped without a word.
  const std::string before = log.text();
  commands::emit_bootstrap_progress(
      [](std::string_view, std::string) -> std::expected<void, std::string> { return std::unexpected("no window"); },
      {"items", 1, 2, 1, 1, 2});
  EXPECT_EQ(log.text(), before);
}

}  // namespace

}  // namespace web_views_test
