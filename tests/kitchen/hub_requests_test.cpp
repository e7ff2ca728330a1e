/*
 * Fixes how the till talks to the store hub: what its store must hold before a client can be made,
 * how answers and transport failures turn into error codes and messages, and what a stored ticket
 * becomes when it is posted. The request tests store a hub link, build a client from it and send
 * to a FakeHub, then compare the result with the requests the hub recorded. The link has to be
 * stored before the client is built, because the client is made from the store. The ticket post
 * tests read the till's store and need no hub.
 */
#include "kitchen/hub_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/kitchen/kitchen_till.hpp"
#include "tests/support/fake_hub.hpp"

namespace hub_requests_test {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing_support::FakeHub;
using testing_support::FakeResponse;
using testing_support::HubLink;
namespace kinds = errors::kinds;

// A hub ticket as the hub answers it, every key present.
json hub_ticket_json(const std::string& uuid) {
  // Only the uuid varies. Optional values are present as null rather than left out, and ready_at
  // is 5 on both the ticket and its line, which the decoding test reads back.
  return json{{"uuid", uuid},
              {"seq", 7},
              {"from_device_uuid", "till-1"},
              {"sale_uuid", "sale-1"},
              {"station_uuid", "st-grill"},
              {"station_name", "Grill"},
              {"kind", "order"},
              {"ticket_number", 3},
              {"course", nullptr},
              {"place", "Takeaway"},
              {"covers", nullptr},
              {"waiter_name", "Achieng Otieno"},
              {"waiter_staff_uuid", "waiter-1"},
              {"void_reason", nullptr},
              {"reprint_of_ticket_uuid", nullptr},
              {"sent_at", 1},
              {"received_at", 2},
              {"lines", json::array({{{"line_uuid", "line-1"},
                                      {"name", "Burger"},
                                      {"quantity", "2"},
                                      {"modifiers_text", nullptr},
                                      {"note", nullptr},
                                      {"seat", nullptr},
                                      {"ready_at", 5},
                                      {"voided_at", nullptr},
                                      {"ready_by_done", false}}})},
              {"ready_at", 5},
              {"bumped_at", nullptr},
              {"delivered_at", nullptr},
              {"on_screen", true},
              {"print_device_uuid", nullptr},
              {"printed_at", nullptr},
              {"sale_closed_at", nullptr},
              {"alerts", json::array()},
              {"updated_by_device_uuid", "till-s"},
              {"updated_by_staff_name", "Chef"},
              {"updated_at", 5}};
}

class HubRequests : public testing_support::KitchenTill {
 protected:
  std::shared_ptr<till::OpenTill> device = till->opened().value();

  // Builds a new client from the store at each call, so a link changed by a test takes effect with
  // the next request.
  std::expected<host::HubClient, errors::PosError> client() { return kitchen_screen::hub_client(*till, *device); }

  // One request of the shape a kitchen screen sends, through a new client.
  std::expected<json, errors::PosError> ask(FakeHub& hub) {
    // Scripts a fixed empty answer, so a request that gets through has a known result and a
    // failure comes from the client or the link.
    hub.on("GET", "/hub/v1/tickets/states", FakeResponse::json(200, R"({"seq":0,"tickets":[]})"));
    auto made = client();
    // A client that cannot be made is returned like a failed request, so callers compare one error
    // whichever step refused.
    if (!made) return std::unexpected(std::move(made.error()));
    return kitchen_screen::hub_request(*made, "GET", "/hub/v1/tickets/states?since=0", std::nullopt, 5s);
  }

  void exec_sql(const std::string& sql) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute(sql).has_value()) << sql;
  }
};

// Each case stores a different link and expects either an answer or the code that names what is
// missing. A bad pin and a missing secret share hub_not_trusted; a missing address has its own
// code.
TEST_F(HubRequests, AClientNeedsAnAddressASecretAndAUsablePin) {
  const std::string pin = testing_support::hub_certificate().fingerprint;
  struct Case {
    const char* name;
    std::optional<HubLink> link;  // none: the back office told the till nothing of a hub
    const char* code;             // "" for an answer
  };
  // The published pin has 64 digits. Cutting one gives 63, and adding "00" gives 66, an even count
  // that starts with the right pin, so neither an odd-length check nor a prefix match would be
  // enough.
  const Case cases[] = {
      {"no hub address", std::nullopt, "hub_not_set"},
      {"no branch secret", HubLink{.pin = std::nullopt, .secret = false}, "hub_not_trusted"},
      {"63 digits", HubLink{.pin = pin.substr(0, 63)}, "hub_not_trusted"},
      {"66 digits", HubLink{.pin = pin + "00"}, "hub_not_trusted"},
      {"the pin as published", HubLink{}, ""},
  };
  for (const Case& c : cases) {
    FakeHub hub;
    // The cases share one till store, so the link and secret of the case before must go first;
    // otherwise a case could pass or fail on leftovers.
    exec_sql("DELETE FROM branch_devices");
    exec_sql("DELETE FROM settings WHERE key = 'branch_lan_secret'");
    if (c.link) hub.link(*device, *c.link);
    const auto answer = ask(hub);
    if (*c.code == '\0') {
      EXPECT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
      // The usable link sends exactly one request, without a probe or a repeat.
      EXPECT_EQ(hub.calls().size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error().code(), c.code) << c.name;
    // The refusal comes from the till itself, before anything is sent to the hub.
    EXPECT_TRUE(hub.calls().empty()) << c.name;
  }
}

TEST_F(HubRequests, AWrongCertificateIsAMismatchUntilTheRightOneIsPresented) {
  FakeHub hub(testing_support::foreign_certificate());
  // The till is told the fingerprint of the proper certificate while the hub presents a foreign
  // one.
  hub.link(*device, {.pin = testing_support::hub_certificate().fingerprint});
  const auto refused = ask(hub);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "hub_certificate_mismatch");
  EXPECT_EQ(refused.error().message(),
            "the store hub refused: the hub's certificate does not match the one the server says this branch's hub has");
  // The mismatch is found before the request is handed over, so the hub records no call.
  EXPECT_TRUE(hub.calls().empty());

  // Same hub and same stored link with only the certificate changed: the earlier mismatch is not
  // remembered against the hub.
  hub.present(testing_support::hub_certificate());
  const auto answered = ask(hub);
  ASSERT_TRUE(answered.has_value()) << answered.error().message();
  EXPECT_EQ(*answered, json::parse(R"({"seq":0,"tickets":[]})"));
}

TEST_F(HubRequests, AnUnreachableHubIsHubUnreachableWithTheTransportsText) {
  FakeHub hub;
  hub.link(*device);
  auto made = client();
  ASSERT_TRUE(made.has_value());
  // The link is valid, so the client can be made; replacing its address afterwards leaves the
  // connection as the one thing that fails.
  made->base_url = "https://" + testing_support::refused_address();
  const auto answer = kitchen_screen::hub_request(*made, "GET", "/hub/v1/tickets", std::nullopt, 5s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code(), "hub_unreachable");
  // The rest of the message is the transport's own text, which can differ between systems, so only
  // the fixed beginning is compared.
  EXPECT_TRUE(answer.error().message().starts_with("the store hub cannot be reached: ")) << answer.error().message();
}

// Code and detail are taken from the answer independently. A string error_code becomes the code,
// otherwise hub_status_ and the status are used; a string message becomes the detail, otherwise
// "the hub refused".
TEST_F(HubRequests, ARefusalCarriesTheHubsCodeAndMessage) {
  FakeHub hub;
  hub.link(*device);
  // Stands for an answer that is not JSON at all: nothing can be read from it, so both fallbacks
  // apply and status 500 gives hub_status_500.
  FakeResponse html;
  html.status = 500;
  html.headers = {{"Content-Type", "text/html"}};
  html.body = "<html><body>Internal error</body></html>";
  struct Case {
    FakeResponse answer;
    const char* code;
    const char* detail;
  };
  // In the 409 case the numeric error_code 7 is dropped for hub_status_409 while the message "no"
  // is kept. An empty message is still a string and stays empty, unlike the numeric 42, and an
  // array body loses both parts.
  const Case cases[] = {
      {FakeResponse::json(404, R"({"error_code":"kitchen_ticket_unknown","message":"that kitchen ticket is not on the hub"})"),
       "kitchen_ticket_unknown", "that kitchen ticket is not on the hub"},
      {html, "hub_status_500", "the hub refused"},
      {FakeResponse::json(400, R"({"error_code":"invalid_request","message":42})"), "invalid_request", "the hub refused"},
      {FakeResponse::json(400, R"({"error_code":"invalid_request","message":""})"), "invalid_request", ""},
      {FakeResponse::json(409, R"({"error_code":7,"message":"no"})"), "hub_status_409", "no"},
      {FakeResponse::json(422, R"(["invalid_ticket"])"), "hub_status_422", "the hub refused"},
  };
  for (const Case& c : cases) {
    hub.queue("POST", "/hub/v1/tickets", c.answer);
    // post_ticket takes the client over by move, so every round needs a new one.
    auto made = client();
    ASSERT_TRUE(made.has_value());
    const auto answer = kitchen_screen::post_ticket(json{{"uuid", "t-1"}}, 5s, std::move(*made));
    ASSERT_FALSE(answer.has_value()) << c.answer.body;
    // get returns a null pointer for another kind of error, so this checks the kind as well as
    // giving access to the bare detail, without the prefix of the full message.
    const auto* refused = answer.error().get<kinds::HubRefused>();
    ASSERT_NE(refused, nullptr) << c.answer.body;
    EXPECT_EQ(answer.error().code(), c.code) << c.answer.body;
    EXPECT_EQ(refused->detail, c.detail) << c.answer.body;
  }
}

TEST_F(HubRequests, ASuccessGivesTheAnswersJsonOrNull) {
  FakeHub hub;
  hub.link(*device);
  // A success without a body is JSON null rather than an unreadable answer; a body that is there
  // comes back unchanged, also with status 201.
  const std::pair<FakeResponse, json> cases[] = {
      {FakeResponse::json(201, R"({"repeated":false})"), json{{"repeated", false}}},
      {FakeResponse::json(200, ""), nullptr},
      {FakeResponse::json(204, ""), nullptr},
  };
  for (const auto& [response, expected] : cases) {
    hub.queue("POST", "/hub/v1/tickets", response);
    auto made = client();
    ASSERT_TRUE(made.has_value());
    // The keys are given as b, a on purpose: nlohmann::json keeps object keys sorted, so the body
    // is sent as a, b, as checked below.
    const auto answer = kitchen_screen::post_ticket(json{{"b", 1}, {"a", "x"}}, 5s, std::move(*made));
    ASSERT_TRUE(answer.has_value()) << answer.error().message();
    EXPECT_EQ(*answer, expected);
  }
  const auto calls = hub.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request.method, "POST");
  EXPECT_EQ(calls[0].request.target, "/hub/v1/tickets");
  EXPECT_EQ(calls[0].request.body, R"({"a":"x","b":1})");
  // No refusal means that the hub's verifier accepted the signature over this request.
  EXPECT_EQ(calls[0].refusal, std::nullopt);
}

TEST_F(HubRequests, ATicketActionDecodesTheTicketOfTheAnswer) {
  FakeHub hub;
  hub.link(*device);
  const std::string path = kitchen_screen::ticket_path("t-1", "ready");
  ASSERT_EQ(path, "/hub/v1/tickets/t-1/ready");

  // The ticket is expected under the key "ticket", not as the whole answer.
  hub.queue("POST", path, FakeResponse::json(200, json{{"ticket", hub_ticket_json("t-1")}}.dump()));
  const auto ready = kitchen_screen::ticket_action(*till, *device, path, json{{"ready", true}});
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(ready->uuid, "t-1");
  EXPECT_EQ(ready->ready_at, 5);
  EXPECT_EQ(ready->updated_by_staff_name, "Chef");
  ASSERT_EQ(ready->lines.size(), 1u);
  EXPECT_EQ(ready->lines[0].ready_at, 5);
  EXPECT_EQ(hub.calls().back().request.body, R"({"ready":true})");

  // A ticket that is complete except for its uuid shows that a missing required key makes the
  // answer unreadable instead of giving a ticket with an empty uuid.
  json no_uuid = hub_ticket_json("t-1");
  no_uuid.erase("uuid");
  // All three have status 200 and still fail: no body, an object without a ticket, and a ticket
  // that does not decode. This is stricter than post_ticket, which takes an empty body as null.
  const FakeResponse unreadable[] = {
      FakeResponse::json(200, ""),
      FakeResponse::json(200, R"({"ok":true})"),
      FakeResponse::json(200, json{{"ticket", no_uuid}}.dump()),
  };
  for (const FakeResponse& answer : unreadable) {
    hub.queue("POST", path, answer);
    const auto action = kitchen_screen::ticket_action(*till, *device, path, json::object());
    ASSERT_FALSE(action.has_value()) << answer.body;
    EXPECT_EQ(action.error().code(), "hub_answer_unreadable") << answer.body;
    const auto* refused = action.error().get<kinds::HubRefused>();
    ASSERT_NE(refused, nullptr);
    // The detail's wording is left open, but it must say something about what could not be read.
    EXPECT_FALSE(refused->detail.empty()) << answer.body;
  }
}

// The uuid may come from the web view; whatever it holds, it stays one path segment and is signed as sent.
TEST_F(HubRequests, ATicketUuidCannotChangeTheRoute) {
  FakeHub hub;
  hub.link(*device);
  // The slashes become %2F and the question mark %3F, so the dots cannot climb a level and no
  // query begins. The dots themselves need no escaping once the slashes are gone.
  const std::string path = kitchen_screen::ticket_path("a/../b?c", "ready");
  EXPECT_EQ(path, "/hub/v1/tickets/a%2F..%2Fb%3Fc/ready");
  // An ordinary uuid has nothing to escape and must stay as it is.
  EXPECT_EQ(kitchen_screen::ticket_path("0f8e2c7a-1b2c-4d5e-8f90-123456789abc", "bump"),
            "/hub/v1/tickets/0f8e2c7a-1b2c-4d5e-8f90-123456789abc/bump");

  hub.on("POST", path, FakeResponse::json(404, R"({"error_code":"kitchen_ticket_unknown","message":"gone"})"));
  const auto action = kitchen_screen::ticket_action(*till, *device, path, json::object());
  ASSERT_FALSE(action.has_value());
  EXPECT_EQ(action.error().code(), "kitchen_ticket_unknown");
  const auto calls = hub.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The hub sees the path exactly as built, neither decoded nor escaped a second time; the empty
  // query and the missing refusal show that the signature covers the same text.
  EXPECT_EQ(calls[0].request.target, path);
  EXPECT_EQ(calls[0].request.query, "");
  EXPECT_EQ(calls[0].refusal, std::nullopt);
}

// Checks the translation of link failures by itself, without a till or a hub.
TEST(HubLinkFailure, BecomesTheCoreError) {
  struct Case {
    hub_link::HubLinkError failure;
    const char* code;
    const char* message;
  };
  // A missing certificate is reported as hub_not_trusted, the same code as a missing secret or a
  // bad pin. An answered failure puts its status in the code, 502 giving hub_status_502, and its
  // text after "the store hub refused: ".
  const Case cases[] = {
      {hub_link::HubLinkError::unreachable("timed out"), "hub_unreachable",
       "the store hub cannot be reached: timed out"},
      {hub_link::HubLinkError::certificate_mismatch(), "hub_certificate_mismatch",
       "the store hub refused: the hub's certificate does not match the one the server says this branch's hub has"},
      {hub_link::HubLinkError::no_certificate(), "hub_not_trusted",
       "the server has not told this till the hub's certificate or the branch secret yet"},
      {hub_link::HubLinkError::answered(502, "bad gateway"), "hub_status_502", "the store hub refused: bad gateway"},
  };
  for (const Case& c : cases) {
    const errors::PosError error = kitchen_screen::hub_link_error(c.failure);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), c.message);
  }
}

// Leading minus signs go first, however many there are, then trailing zeros and a bare point:
// "--2.500" becomes "2.5" and "0.000" becomes "0". Text that is not a number loses only its minus
// signs, digits beyond the third decimal stay, and an empty string remains empty.
TEST(TicketQuantity, DropsMinusSignsAndWritesTheShortestForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"-1.000", "1"}, {"0.250", "0.25"}, {"abc", "abc"},   {"--2.500", "2.5"},   {"-abc", "abc"},
      {"12", "12"},    {"1.5", "1.5"},    {"0.000", "0"},   {"1.2345", "1.2345"}, {"", ""},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(kitchen_screen::ticket_quantity(stored), shown) << stored;
}

class TicketPost : public testing_support::KitchenTill {
 protected:
  // The result tells three cases apart: an error when reading fails, an empty optional when there
  // is nothing to post, and otherwise the post.
  std::expected<std::optional<::HubTicketPost>, errors::PosError> post_of(const std::string& uuid,
                                                                          bool needs_screen = true) {
    auto conn = connection();
    return kitchen_screen::hub_ticket_post(conn, uuid, needs_screen);
  }

  void exec_sql(const std::string& sql) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute(sql).has_value()) << sql;
  }
};

// Shows which parts come from where: quantities, course and lines from the ticket, and covers,
// place, waiter and alerts from the bill it belongs to.
TEST_F(TicketPost, FillsThePostFromTheTicketAndItsBill) {
  store_bill("sale-1");
  // The name on the tab is appended to the place, so "Takeaway" becomes "Takeaway: " and that
  // name.
  exec_sql("UPDATE tabs SET covers = 3, tab_name = 'Wanjiku' WHERE sale_uuid = 'sale-1'");
  // The reservation's header supplies the alerts: a true birthday becomes "Birthday" and the
  // allergies text becomes "Allergies: peanuts".
  exec_sql("INSERT INTO tab_reservations (sale_uuid, header) VALUES ('sale-1', "
           "'{\"birthday\": true, \"allergies\": \"peanuts\"}')");
  auto t = ticket("t-1");
  t.course = 2;
  // A negative stored quantity is posted in the form the kitchen reads, here "2", and the second
  // line's "0.500" becomes "0.5".
  t.lines[0].quantity = "-2.000";
  t.lines.push_back(TicketLine{"line-2", "Chips", "0.500", "Salted", "crispy", 2});
  store_ticket(t);

  const auto post = post_of("t-1", false);
  ASSERT_TRUE(post.has_value()) << post.error().message();
  ASSERT_TRUE(post->has_value());
  ::HubTicketPost expected;
  expected.uuid = "t-1";
  expected.sale_uuid = "sale-1";
  expected.station_uuid = "st-grill";
  expected.station_name = "Grill";
  expected.kind = "order";
  expected.ticket_number = 3;
  expected.course = 2;
  expected.place = "Takeaway: Wanjiku";
  expected.covers = 3;
  expected.waiter_name = "Achieng Otieno";
  expected.waiter_staff_uuid = kWaiter;
  expected.sent_at = testing_support::NOW - 60'000;
  expected.needs_screen = false;
  expected.alerts = {"Birthday", "Allergies: peanuts"};
  expected.lines = {TicketLine{"line-1", "Burger", "2", std::nullopt, std::nullopt, std::nullopt},
                    TicketLine{"line-2", "Chips", "0.5", "Salted", "crispy", 2}};
  // Compares the whole struct, so a field not set above, such as the void reason or the print
  // device, must have kept its default.
  EXPECT_EQ(**post, expected);
}

// Without the bill, the post falls back on fixed texts and on the ticket's own sender. Missing
// bill data must not stop the ticket from being posted.
TEST_F(TicketPost, ATicketOfABillNoLongerHereNamesItsSender) {
  struct Case {
    const char* name;
    const char* kind;
    std::optional<std::string> sent_by;
    const char* waiter_name;
  };
  // Only a void takes its sender's name, and only if that staff member is known here. The order
  // has the same known sender as the first void and still gets "Staff".
  const Case cases[] = {
      {"void with a known sender", "void", kManager, "Otieno"},
      {"void with an unknown sender", "void", std::string("gone-1"), "Staff"},
      {"void without a sender", "void", std::nullopt, "Staff"},
      {"order", "order", kManager, "Staff"},
  };
  for (const Case& c : cases) {
    // The uuid is made from the case's name, so each round stores a ticket of its own.
    const std::string uuid = std::string("t-") + c.name;
    auto t = ticket(uuid);
    // No bill with this uuid is stored, so place becomes "Bill", and covers, waiter uuid and
    // alerts stay empty.
    t.sale_uuid = "sale-gone";
    t.kind = c.kind;
    t.sent_by_staff_uuid = c.sent_by;
    if (std::string_view(c.kind) == "void") t.void_reason = "cold";
    // A station uuid without a name is still enough for a post; the name then falls back to
    // "Kitchen".
    t.station_name.reset();
    store_ticket(t);
    const auto post = post_of(uuid);
    ASSERT_TRUE(post.has_value() && post->has_value()) << c.name;
    EXPECT_EQ((*post)->place, "Bill") << c.name;
    EXPECT_EQ((*post)->covers, std::nullopt) << c.name;
    EXPECT_EQ((*post)->waiter_staff_uuid, std::nullopt) << c.name;
    EXPECT_EQ((*post)->waiter_name, c.waiter_name) << c.name;
    EXPECT_EQ((*post)->station_name, "Kitchen") << c.name;
    EXPECT_TRUE((*post)->alerts.empty()) << c.name;
    EXPECT_TRUE((*post)->needs_screen) << c.name;
    EXPECT_EQ((*post)->print_device_uuid, std::nullopt) << c.name;
  }
}

// Neither case is an error: the call succeeds with an empty optional, so a caller has to check
// both layers before using the post.
TEST_F(TicketPost, NothingForATicketNotStoredOrWithoutAStation) {
  auto t = ticket("t-none");
  // The ticket is stored but belongs to no station, so the hub would have no screen to put it on.
  t.station_uuid.reset();
  store_ticket(t);
  for (const char* uuid : {"t-missing", "t-none"}) {
    const auto post = post_of(uuid);
    ASSERT_TRUE(post.has_value()) << uuid;
    EXPECT_FALSE(post->has_value()) << uuid;
  }
}

}  // namespace

}  // namespace hub_requests_test
