// The kitchen screen's road through the store hub in hub mode: a waiter's till ("till-1") posts a ticket,
// the screen till ("till-s") shows it and marks it ready, the waiter's till learns it in its states poll.
// Last the whole road as the till runs it: sending the bill, then the kitchen worker's pass.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/hub_tickets.hpp"
#include "hub_link/sign_request.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/kitchen_board.hpp"
#include "kitchen/kitchen_worker.hpp"
#include "kitchen/ready_notices.hpp"
#include "kitchen/screen_actions.hpp"
#include "kitchen/send_tab.hpp"
#include "kitchen/states_poll.hpp"
#include "tests/kitchen/hub_linked_till.hpp"
#include "tests/kitchen/screen_till.hpp"
#include "tests/support/eventually.hpp"
#include "till/start.hpp"

namespace hub_mode_test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing_support::BranchTill;
using testing_support::NOW;
using testing_support::ScreenStation;

// Three device stores take part: this till, the screen till and the hub's own. The same station
// row goes into all of them, and the screen till gets its own link to the hub, so both tills can
// send signed requests under their own device uuid.
class HubMode : public testing_support::HubLinkedTill {
 protected:
  HubMode() {
    const ScreenStation grill{"st-grill", "Grill", "screen", "till-s"};
    add_screen_station(*this, grill);
    add_screen_station(screen, grill);
    // The first hub_store() call also creates the hub mode, so from here on the hub's unscripted
    // routes answer from that store.
    add_screen_station(hub_store(), grill);
    hub.link(*screen.device());
    store_bill("sale-1", "dine_in");
    // The table is what later gives the ticket the place "Table T1".
    exec("UPDATE tabs SET dining_table_uuid = 'table-1' WHERE sale_uuid = 'sale-1'");
    store_line(dish("line-1", "sale-1", 1, 500, 2000));
    store_ticket(ticket("t-1", std::nullopt));
  }

  // Posts the stored ticket t-1 the way the till does: the body comes from this till's store, the
  // client from its hub link. A refusal by the hub comes back as an error, so tests can compare
  // its code.
  std::expected<json, errors::PosError> post(bool needs_screen) {
    auto conn = connection();
    auto body = kitchen_screen::hub_ticket_post(conn, "t-1", needs_screen);
    // The result has two layers: the outer one is a failure to read, the inner one is empty when
    // there is nothing to post. Both must be filled here.
    EXPECT_TRUE(body && *body);
    auto client = kitchen_screen::hub_client(*till, *device);
    EXPECT_TRUE(client.has_value());
    return kitchen_screen::post_ticket((*body)->to_json(), 5s, std::move(*client));
  }

  // One signed request as the given till's client sends it: the hub's status and answer.
  lan_auth::HubAnswer ask(till::Till& from, std::string_view method, std::string_view path, std::string_view body = "") {
    auto client = kitchen_screen::hub_client(from, *from.opened().value());
    EXPECT_TRUE(client.has_value());
    auto answer = lan_auth::sign_request(*client, method, path, body, 5s);
    EXPECT_TRUE(answer.has_value()) << answer.error().message();
    return answer.value_or(lan_auth::HubAnswer{});
  }

  // As a member it is built before the constructor's body runs, which already adds a station to it
  // and links it.
  BranchTill screen{"till-s"};
};

// Follows one ticket through the hub and back. The order of the steps matters: the post is refused
// until the screen till has fetched its board, and the waiter's till knows nothing of the
// readiness until it polls.
TEST_F(HubMode, ATicketGoesToTheScreenAndItsReadinessBackToTheWaiter) {
  const auto unseen = post(true);
  ASSERT_FALSE(unseen.has_value());
  EXPECT_EQ(unseen.error().code(), "no_screen");
  EXPECT_EQ(unseen.error().message(), "the store hub refused: No kitchen screen is showing Grill now.");

  // This fetch finds nothing, but it is what makes the hub count the station's screen as online;
  // without it the next post would be refused like the first.
  const auto empty = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, 0, 20);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->tickets.empty());

  const auto posted = post(true);
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ((*posted)["screen_online"], true);
  // False shows that the refused post left no ticket on the hub; otherwise this one would count as
  // a repeat.
  EXPECT_EQ((*posted)["repeated"], false);

  // Passing the seq of the empty board asks for what came after it. The new ticket must be in that
  // answer, and the answer's own seq must be higher.
  const auto shown = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, empty->seq, 20);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  ASSERT_EQ(shown->tickets.size(), 1u);
  EXPECT_EQ(shown->tickets[0].uuid, "t-1");
  EXPECT_EQ(shown->tickets[0].place, "Table T1");
  EXPECT_TRUE(shown->tickets[0].delivered_at.has_value());
  EXPECT_GT(shown->seq, empty->seq);

  // Only the station's screen marks dishes ready.
  const auto not_screen = kitchen_screen::kitchen_ready(*till, waiter_session, "t-1", std::nullopt, true);
  ASSERT_FALSE(not_screen.has_value());
  EXPECT_EQ(not_screen.error().code(), "not_station_screen");

  const auto ready = kitchen_screen::kitchen_ready(*screen.till, screen.waiter_session, "t-1", std::nullopt, true);
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_TRUE(ready->ready_at.has_value());

  // The poll does two things with a ticket that became ready: it raises a DishesReady event and
  // keeps a notice that the waiter's session takes later. Both are checked below and must name the
  // same bill, place and dishes.
  const auto polled = kitchen_screen::poll_ticket_states(*till, *device);
  ASSERT_TRUE(polled.has_value()) << polled.error().message();
  std::vector<events::kinds::DishesReady> announced;
  for (const events::TillEvent& e : events()) {
    if (const auto* d = e.get<events::kinds::DishesReady>()) announced.push_back(*d);
  }
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].sale_uuid, "sale-1");
  EXPECT_EQ(announced[0].place, "Table T1");
  EXPECT_EQ(announced[0].waiter_staff_uuid, "waiter-1");
  EXPECT_EQ(announced[0].dishes, std::vector<std::string>{"2 Burger"});

  const auto taken = kitchen_screen::take_ready_notices(*till, waiter_session);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(*taken, (std::vector<kitchen_screen::ReadyDishes>{{"sale-1", "Table T1", {"2 Burger"}}}));
}

// Tests both sides of the limit with a hub clock fixed at NOW: a last fetch kScreenOnlineMs + 1
// ago is too old, one exactly kScreenOnlineMs ago still counts.
TEST_F(HubMode, AScreenCountsAsOnlineFor25SecondsAfterItsLastFetch) {
  std::int64_t hub_now = NOW;
  // The lambda holds hub_now by reference, so changing the variable later moves the hub's time
  // without setting a new clock.
  hub_mode().set_clock([&hub_now] { return hub_now; });
  // Sets the time of the last fetch directly, so no real board request, which would count as a
  // fetch itself, is needed.
  hub_mode().screen_fetched("st-grill", NOW - testing_support::kScreenOnlineMs - 1);
  const auto gone = post(true);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "no_screen");

  hub_mode().screen_fetched("st-grill", NOW - testing_support::kScreenOnlineMs);
  const auto taken = post(true);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ((*taken)["screen_online"], true);

  // A repeated post is answered with the stored ticket, also once the screen is gone.
  hub_now += 1;
  // One millisecond later the fetch is kScreenOnlineMs + 1 old, so a new ticket needing a screen
  // would be refused. This one is already stored, so it is answered with screen_online false
  // instead.
  const auto again = post(true);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ((*again)["repeated"], true);
  EXPECT_EQ((*again)["screen_online"], false);
  // The stored ticket keeps the time of its first arrival, NOW, although the hub's clock now says
  // NOW + 1.
  EXPECT_EQ((*again)["ticket"]["received_at"], NOW);
}

TEST_F(HubMode, AHubThatWentAwayIsUnreachableUntilItListensOnItsAddressAgain) {
  const auto board = [&] { return kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, 0, 0); };
  // Shows that the link works beforehand, so the failure that follows comes from the hub going
  // away.
  ASSERT_TRUE(board().has_value());
  const std::string address = hub.address();
  hub.refuse_connections();
  const auto gone = board();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "hub_unreachable");

  hub.accept_connections();
  // The tills keep the hub's address in their own stores, so the hub has to return on the same one
  // to be found without a new link.
  EXPECT_EQ(hub.address(), address);
  const auto back = board();
  ASSERT_TRUE(back.has_value()) << back.error().message();
}

// Checks the hub routes' status and error code row by row, mixing refusals for a bad body, for the
// wrong device, for an unknown ticket or action and for a ticket already done.
TEST_F(HubMode, TheRoutesAnswerAsTheHubServer) {
  // Puts t-1 on the hub for the rows below. No screen has fetched yet, so the post must not ask
  // for one.
  ASSERT_TRUE(post(false).has_value());
  // from_screen picks the till that signs, and the permission rows depend on it: the waiter's till
  // may not mark t-1 ready (not_station_screen), and the screen till may not have it printed
  // instead (not_sender).
  const struct {
    bool from_screen;
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* code;  // "" for a success
  } cases[] = {
      {false, "POST", "/hub/v1/tickets", "{\"uuid\":", 422, "invalid_ticket"},
      {false, "POST", "/hub/v1/tickets", R"({"uuid":"t-2","sale_uuid":"sale-1","station_uuid":"st-grill",
        "station_name":"Grill","kind":"soup","place":"T1","waiter_name":"A","sent_at":1,"lines":[]})",
       422, "kitchen_ticket_invalid"},
      {false, "POST", "/hub/v1/tickets/t-2/bump", "{}", 404, "kitchen_ticket_unknown"},
      {false, "POST", "/hub/v1/tickets/t-1/eat", "{}", 404, "not_found"},
      {false, "POST", "/hub/v1/tickets/t-1/ready", "{}", 403, "not_station_screen"},
      {false, "POST", "/hub/v1/tickets/t-1/printed", "", 403, "not_printer"},
      {true, "POST", "/hub/v1/tickets/t-1/print-instead", "{}", 403, "not_sender"},
      {false, "POST", "/hub/v1/tickets/t-1/print-instead", R"({"print_device_uuid":5})", 422, "invalid_request"},
      {true, "POST", "/hub/v1/tickets/t-1/ready", R"({"ready":true,"ready":false})", 422, "invalid_request"},
      {true, "POST", "/hub/v1/tickets/t-1/bump", "", 200, ""},
      {true, "POST", "/hub/v1/tickets/t-1/ready", R"({"ready":true})", 409, "kitchen_ticket_done"},
      {false, "GET", "/hub/v1/tickets?stations=%20,&since=0", "", 422, "stations_needed"},
      {false, "GET", "/hub/v1/tickets?stations=st-grill", "", 403, "not_station_screen"},
      {true, "GET", "/hub/v1/tickets?stations=st-grill,st-none", "", 403, "not_station_screen"},
      {false, "POST", "/hub/v1/tickets/sync", "[", 422, "invalid_request"},
      {false, "POST", "/hub/v1/tickets/sync", R"({"tickets":[{"uuid":"t-1","sale_uuid":"sale-1","place":"T9"}]})", 422,
       "invalid_request"},
      {false, "POST", "/hub/v1/tickets/sync",
       R"({"tickets":[{"uuid":"t-1","sale_uuid":"sale-1","place":"T9","sale_closed":false}]})", 200, ""},
  };
  // The rows share one hub store and run in order. The bump by the screen till is what makes the
  // following ready answer 409 kitchen_ticket_done, so moving a row can change the result of
  // another.
  for (const auto& c : cases) {
    const lan_auth::HubAnswer answer = ask(c.from_screen ? *screen.till : *till, c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body;
    // A refusal must carry both an error code and a message; a row with an empty code is a success
    // and is checked by its status alone.
    if (*c.code) {
      EXPECT_EQ(answer.body.value("error_code", ""), c.code) << c.path << " " << c.body;
      EXPECT_TRUE(answer.body.contains("message")) << c.path;
    }
  }
  // Reads the hub's store, not this till's, to see what the accepted rows left behind: the sync
  // replaced the place with T9 and did not undo the earlier bump.
  auto conn = hub_store().connection();
  const auto synced = repo::kitchen_screen::hub_ticket(conn, "t-1");
  ASSERT_TRUE(synced && *synced);
  EXPECT_EQ((*synced)->place, "T9");
  EXPECT_TRUE((*synced)->bumped_at.has_value());
}

// Runs the same road through the till's own entry points: send_tab creates and sends the ticket,
// and kitchen_worker_pass brings its state back, in place of the direct post and poll used above.
TEST_F(HubMode, ABillSentFromTheWaitersTillComesBackReadyThroughTheKitchenWorker) {
  use_kitchen_layer(std::make_shared<testing_support::TicketsLayer>());
  // Its one-shot send joined before the fixture goes.
  struct Stopped {
    till::Till& till;
    // As a destructor it also runs when a failed ASSERT leaves the test early, while the fixture's
    // stores still exist.
    ~Stopped() { workers::shutdown(till); }
  } stopped{*till};
  // Removes the fixture's line and ticket, so the bill holds nothing but line-b and sending it
  // yields exactly one ticket.
  exec("DELETE FROM tab_tickets; DELETE FROM tab_lines");
  add_item("item-burger", "Burger", 1000, false);
  // The item names its station by the text 'Grill', which has to match the name of the station
  // added in the constructor.
  exec("UPDATE catalogue_items SET kitchen_station_name = 'Grill' WHERE uuid = 'item-burger'");
  TabLine burger = dish("line-b", "sale-1", 0, 1000, 2000);
  // Ties the line to the catalogue item, through which the ticket finds its station.
  burger.item_uuid = "item-burger";
  burger.name = "Burger";
  store_line(burger);
  // Reads the events anew at each call, so the same helper can show none before the dish is ready
  // and one after.
  const auto dishes_ready = [this] {
    std::vector<events::kinds::DishesReady> out;
    for (const events::TillEvent& e : events())
      if (const auto* d = e.get<events::kinds::DishesReady>()) out.push_back(*d);
    return out;
  };

  // The screen is on: a ticket that needs it is taken.
  const auto empty = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, 0, 20);
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  const auto sent = kitchen_ops::send_tab(*till, waiter_session, "sale-1", std::nullopt);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_EQ(sent->tickets.size(), 1u);
  const std::string uuid = sent->tickets[0].uuid;
  // The ticket goes to the hub in the background after send_tab has returned, so the test waits
  // for the stored state. The board check below relies on the hub already having the ticket.
  EXPECT_TRUE(testing_support::eventually([&] {
    return row("SELECT state FROM ticket_screen_states WHERE ticket_uuid = '" + uuid + "'") == "shown";
  }));
  const auto first = kitchen_screen::kitchen_worker_pass(*till);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // True tells that a ticket is still open and there is more to follow.
  EXPECT_TRUE(*first) << "the ticket is open";

  const auto shown = kitchen_screen::kitchen_board(*screen.till, screen.waiter_session, empty->seq, 20);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  ASSERT_EQ(shown->tickets.size(), 1u);
  EXPECT_EQ(shown->tickets[0].uuid, uuid);
  EXPECT_EQ(shown->tickets[0].place, "Table T1");
  ASSERT_EQ(shown->tickets[0].lines.size(), 1u);
  EXPECT_EQ(shown->tickets[0].lines[0].name, "Burger");
  // The first worker pass has already run, so this shows that an open ticket alone announces
  // nothing.
  EXPECT_TRUE(dishes_ready().empty());

  const auto ready = kitchen_screen::kitchen_ready(*screen.till, screen.waiter_session, uuid, std::nullopt, true);
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  // The mark was set on the hub by the screen till; this second pass is what carries it to the
  // waiter's till.
  const auto next = kitchen_screen::kitchen_worker_pass(*till);
  ASSERT_TRUE(next.has_value()) << next.error().message();

  const auto announced = dishes_ready();
  // One event over both passes: the readiness is announced once.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].sale_uuid, "sale-1");
  EXPECT_EQ(announced[0].place, "Table T1");
  EXPECT_EQ(announced[0].dishes, std::vector<std::string>{"2 Burger"});
  const auto taken = kitchen_screen::take_ready_notices(*till, waiter_session);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(*taken, (std::vector<kitchen_screen::ReadyDishes>{{"sale-1", "Table T1", {"2 Burger"}}}));
}

}  // namespace

}  // namespace hub_mode_test
