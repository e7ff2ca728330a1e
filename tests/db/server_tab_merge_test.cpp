/*
 * Feeds server records of a bill, written as JSON, into a test database and reads the rows back to
 * pin how the merge settles each field. One fixture starts with the bill sale-1 in place and sends
 * it lines; the other adds no bill of its own, so its tests can also send records of bills the
 * database lacks. Results are read through the repo functions, or by plain SQL for columns such as
 * arrived_at and ready_at. In the ticket tests enrol must come before the record, because the
 * device a ticket is to be printed on is compared with this till's own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/server_tabs.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "tests/support/server_bills_fixture.hpp"

namespace server_tab_merge_test {

namespace {

namespace rr = repo::restaurant;
using nlohmann::json;
using testing_support::NOW;

// Each test starts with sale-1 already stored, so a record for it is merged into an existing bill
// rather than creating one.
class ServerBillLines : public testing_support::ServerBillsTest {
 protected:
  void SetUp() override {
    // The base goes first, because add_bill relies on what it prepares.
    ServerBillsTest::SetUp();
    add_bill(bill("sale-1", "R-0001"));
  }

  // Sends a record of sale-1 whose lines are exactly those given; local lines left out of it are
  // up for removal. The waiter staff-w is who new lines are then credited to, and now is the time
  // they are stamped with.
  void apply_lines(const json& lines, std::int64_t now = NOW) {
    apply(json{{"sale_uuid", "sale-1"}, {"tab_version", 2}, {"waiter_user_uuid", "staff-w"}, {"lines", lines}}, now);
  }

  // A failed read is reported as a test failure and then looks like a line that is not there.
  // Callers that dereference the result directly count on the line being stored.
  std::optional<TabLine> stored(std::string_view uuid) {
    auto l = rr::tab_line(conn, uuid);
    EXPECT_TRUE(l.has_value()) << l.error().message();
    return l.value_or(std::nullopt);
  }

  // The order is the one tab_lines gives, and the tests compare it as well as the contents. A
  // failed read is reported and yields an empty list.
  std::vector<std::string> uuids_of(std::string_view sale_uuid) {
    auto lines = rr::tab_lines(conn, sale_uuid);
    EXPECT_TRUE(lines.has_value()) << lines.error().message();
    std::vector<std::string> out;
    for (const auto& l : lines.value_or(std::vector<TabLine>{})) out.push_back(l.uuid);
    return out;
  }

  // Read by SQL as text: an unset time comes back as the word null, not as an empty string.
  std::string arrived_at(std::string_view uuid) {
    return value("SELECT arrived_at FROM tab_lines WHERE uuid = ?1", uuid);
  }
};

// A line's position is its index in the record's array. The first element has no uuid and is not
// stored, yet it uses up index 0, so b gets 1 and c gets 2.
TEST_F(ServerBillLines, PositionsCountElementsWithoutUuidToo) {
  apply_lines(json::parse(R"([{"name": "x"}, {"uuid": "b", "name": "B"}, {"uuid": "c", "name": "C"}])"));
  EXPECT_EQ(uuids_of("sale-1"), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(stored("b")->position, 1);
  EXPECT_EQ(stored("c")->position, 2);
}

TEST_F(ServerBillLines, LocalLinesTheRecordLacksGoUnlessTheyAreOpenOrphans) {
  for (const char* uuid : {"l-kept", "l-gone", "l-orphan", "l-resolved"}) add_line(line(uuid, "sale-1", 0));
  // The last column tells the two apart: NULL leaves l-orphan open, while 20 marks l-resolved as
  // settled. An orphan row alone therefore does not protect a line; l-resolved goes just like
  // l-gone.
  sql("INSERT INTO orphaned_lines VALUES ('l-orphan', 'sale-1', 'm-1', 10, NULL), "
      "('l-resolved', 'sale-1', 'm-1', 10, 20)");
  apply_lines(json::parse(R"([{"uuid": "l-kept", "name": "Kept"}])"));
  EXPECT_EQ(uuids_of("sale-1"), (std::vector<std::string>{"l-kept", "l-orphan"}));

  // A record without lines empties the bill but for the open orphan.
  apply(json{{"sale_uuid", "sale-1"}, {"tab_version", 3}});
  EXPECT_EQ(uuids_of("sale-1"), (std::vector<std::string>{"l-orphan"}));
}

// A line uuid is matched across bills, not only within the bill the record is for. The line
// changes bill and takes the record's name, but its origin stays.
TEST_F(ServerBillLines, LineOfAnotherBillMovesHereKeepingWhoAddedItAndWhen) {
  add_bill(bill("sale-2", "R-0002"));
  auto moved = line("l-1", "sale-2", 0);
  moved.added_by_staff_uuid = "staff-2";
  moved.added_at = 1234;
  add_line(moved);
  // A value that neither NOW nor an unset column could produce. Had the line been removed and
  // added afresh, it would show NOW here and staff-w as the one who added it.
  sql("UPDATE tab_lines SET arrived_at = 77 WHERE uuid = 'l-1'");

  apply_lines(json::parse(R"([{"uuid": "l-1", "name": "Moved"}])"));
  const auto got = stored("l-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sale_uuid, "sale-1");
  EXPECT_EQ(got->name, "Moved");
  EXPECT_EQ(got->added_by_staff_uuid, "staff-2");
  EXPECT_EQ(got->added_at, 1234);
  EXPECT_EQ(arrived_at("l-1"), "77");
  EXPECT_TRUE(uuids_of("sale-2").empty());
}

TEST_F(ServerBillLines, NewLinesArriveFromTheWaiterWhileUpdatedOnesTakeEveryServerValue) {
  add_line(line("l-here", "sale-1", 0));
  // The record mixes types on purpose: the quantity is text, awaiting_confirmation a boolean and
  // quantity_fixed the text 1, and all of them must be read.
  apply_lines(json::parse(R"([
    {"uuid": "l-here", "name": "Pilau", "quantity": "3", "catalogue_item_uuid": "item-1", "variant_uuid": "v-1",
     "modifier_uuid": "mod-1", "parent_line_uuid": "l-parent", "deposit_for_line_uuid": "l-dep",
     "unit_price_cents": 450, "discount_cents": 50, "charged_cents": 1300, "note": "no onions", "seat": 2,
     "course": 1, "sent_at": "2024-05-01T15:30:00Z", "package_name": "Lunch", "awaiting_confirmation": true,
     "quantity_fixed": "1"},
    {"uuid": "l-new", "name": "Chapati"}
  ])"));

  // Starts from the line as it was added locally and changes only what the record names. Comparing
  // the whole struct then also proves that the remaining fields, such as who added it and when,
  // were left alone.
  TabLine want = line("l-here", "sale-1", 0);
  want.parent_line_uuid = "l-parent";
  want.deposit_for_line_uuid = "l-dep";
  want.item_uuid = "item-1";
  want.variant_uuid = "v-1";
  want.modifier_uuid = "mod-1";
  want.name = "Pilau";
  // Quantities are held in thousandths, so the text 3 becomes 3000.
  want.quantity = pricing::Quantity{3000};
  want.unit_price_cents = 450;
  want.discount_cents = 50;
  want.charged_cents = 1300;
  want.note = "no onions";
  want.seat = 2;
  want.course = 1;
  // 2024-05-01T15:30:00Z in milliseconds since the Unix epoch.
  want.sent_at = 1'714'577'400'000;
  want.package_name = "Lunch";
  want.awaiting_confirmation = true;
  want.quantity_fixed = true;
  EXPECT_EQ(stored("l-here"), want);
  // The line was already here, so updating it does not count as an arrival and the column stays
  // unset.
  EXPECT_EQ(arrived_at("l-here"), "null");

  const auto added = stored("l-new");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->added_by_staff_uuid, "staff-w");
  EXPECT_EQ(added->added_at, NOW);
  // Second element of the array, hence index 1. The record gives it no price, which is stored as
  // 0.
  EXPECT_EQ(added->position, 1);
  EXPECT_EQ(added->unit_price_cents, 0);
  EXPECT_EQ(arrived_at("l-new"), std::to_string(NOW));

  // Applied again later, the arrival stays the first one.
  apply_lines(json::parse(R"([{"uuid": "l-new", "name": "Chapati"}])"), NOW + 1'000);
  EXPECT_EQ(arrived_at("l-new"), std::to_string(NOW));
}

// Numbers and numeric texts are scaled to thousandths, so 0.25 gives 250. Text that is no number,
// a null, an array and a missing key all give 1000, which is a quantity of one, and the line is
// still stored.
TEST_F(ServerBillLines, QuantitiesThatDoNotReadBecomeOne) {
  struct Case {
    std::optional<json> quantity;
    std::int64_t want;
  };
  const Case cases[] = {
      {json("2.5"), 2500}, {json(2), 2000}, {json(0.25), 250}, {json("abc"), 1000},
      {std::nullopt, 1000}, {json(nullptr), 1000}, {json::array(), 1000},
  };
  json lines = json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    json l{{"uuid", "l-" + std::to_string(i)}, {"name", "Dish"}};
    // No value leaves the key out altogether, which is a different input from a key holding null.
    if (cases[i].quantity) l["quantity"] = *cases[i].quantity;
    lines.push_back(l);
  }
  apply_lines(lines);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(stored("l-" + std::to_string(i))->quantity.thousandths, cases[i].want) << lines[i];
}

// The type matters as much as the value: 5 and -1 set the flag, but 1.0 does not because it is a
// floating-point number. Texts must match exactly, so a leading space or capitals leave it clear.
// The largest unsigned 64-bit number does not fit a signed one and leaves it clear too.
TEST_F(ServerBillLines, FlagsAreSetOnlyByTrueNonZeroIntegersAndTheTextsTrueAndOne) {
  const json set[] = {json("1"), json(true), json(5), json("true"), json(-1)};
  const json clear[] = {json("yes"), json(1.0), json(0), json(nullptr), json(" 1"), json("TRUE"), json(false),
                        json(18'446'744'073'709'551'615ull), json::array({1})};
  json lines = json::array();
  // The dumped value makes each uuid unique. Text keeps its quotes in the dump, so the boolean
  // true and the text true name two different lines.
  for (const auto& v : set) lines.push_back({{"uuid", "set-" + v.dump()}, {"awaiting_confirmation", v}});
  for (const auto& v : clear) lines.push_back({{"uuid", "clear-" + v.dump()}, {"awaiting_confirmation", v}});
  apply_lines(lines);
  for (const auto& v : set) EXPECT_TRUE(stored("set-" + v.dump())->awaiting_confirmation) << v;
  for (const auto& v : clear) EXPECT_FALSE(stored("clear-" + v.dump())->awaiting_confirmation) << v;
}

// A blank name counts as missing, and blank includes a no-break space and a tab. A name that is
// not blank is kept as it is, spaces included, so " Chips " is not trimmed. The number 7 becomes
// the text 7, while null or a line that is no object ends at Item.
TEST_F(ServerBillLines, NameFallsBackToTheDishOptionThenTheItemThenItem) {
  // The burger is stored with is_active 0, so an item that is not active still gives its name to a
  // line.
  sql("INSERT INTO modifier_groups VALUES ('g-1', 'Extras', 0, NULL, 0, 1, 1);"
      "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) "
      "VALUES ('mod-cheese', 'g-1', 'Extra cheese', 50, '1.000', 0);"
      "INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, is_custom, "
      "sort_order, age_restricted, is_deposit, deposit_quantity, package_items, updated_seq, counts_as_visit, "
      "search_text) VALUES ('item-burger', 'Burger', 'product', 600, 'fixed', 0, 0, 0, 0, 0, 0, 1, '[]', 1, 0, '')");
  struct Case {
    json line;
    std::string want;
  };
  const Case cases[] = {
      {json{{"name", "  "}, {"modifier_uuid", "mod-x"}, {"catalogue_item_uuid", "item-x"}}, "Item"},
      {json{{"name", "  "}, {"modifier_uuid", "mod-cheese"}, {"catalogue_item_uuid", "item-burger"}}, "Extra cheese"},
      {json{{"modifier_uuid", "mod-x"}, {"catalogue_item_uuid", "item-burger"}}, "Burger"},
      {json{{"name", "\u00a0\t"}, {"catalogue_item_uuid", "item-burger"}}, "Burger"},
      {json{{"name", " Chips "}, {"modifier_uuid", "mod-cheese"}}, " Chips "},
      {json{{"name", 7}}, "7"},
      {json{{"name", nullptr}}, "Item"},
      {json("Burger"), "Item"},
  };
  for (const auto& c : cases) {
    auto name = rr::line_name_from_json(conn, c.line);
    ASSERT_TRUE(name.has_value()) << name.error().message();
    EXPECT_EQ(*name, c.want) << c.line;
  }

  // The same rule must hold when a whole record is stored, not just when the naming function is
  // called by itself.
  json line = cases[1].line;
  line["uuid"] = "l-1";
  apply_lines(json::array({line}));
  EXPECT_EQ(stored("l-1")->name, "Extra cheese");
}

// Adds no bill in advance: tests that need sale-1 add it themselves, and the others can count on
// an empty tabs table.
class ServerBillTickets : public testing_support::ServerBillsTest {
 protected:
  // A failed read is reported and then looks like a missing ticket, so tests that dereference the
  // result need the ticket to be stored.
  std::optional<rr::TabTicketRecord> ticket(std::string_view uuid) {
    auto t = rr::tab_ticket(conn, uuid);
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return t.value_or(std::nullopt);
  }

  // The column name is joined into the statement because SQL parameters can stand for values but
  // not for names; the uuid is bound. An unset column reads as the word null.
  std::string ticket_column(std::string_view column, std::string_view uuid) {
    return value("SELECT " + std::string(column) + " FROM tab_tickets WHERE uuid = ?1", uuid);
  }

  void add_ticket(const rr::TabTicketRecord& t) {
    auto r = rr::insert_tab_ticket(conn, t);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

// One ticket for this device is enough for the closed bill to be stored, and then its other
// tickets come along. The bill is stored as closed elsewhere, so it does not appear as open here.
TEST_F(ServerBillTickets, ClosedBillNewHereIsStoredOnlyToCarryATicketThisTillMustPrint) {
  enrol("dev-this");
  const json record = json::parse(R"({
    "sale_uuid": "sale-7", "status": "collected", "tab_version": 3, "deposit_cents": 500,
    "tickets": [
      {"uuid": "tk-1", "print_device_uuid": "dev-this", "kitchen_station_uuid": "st-1", "station_name": "Grill",
       "sent_at": "2024-05-01T15:30:00Z", "ticket_number": 12, "lines": [{"name": "Ugali", "quantity": "2"}]},
      {"uuid": "tk-2", "print_device_uuid": "dev-other"}
    ]})");
  EXPECT_EQ(store(record), rr::ServerTabOutcome::Applied);

  auto bill = rr::tab(conn, "sale-7");
  ASSERT_TRUE(bill.has_value() && bill->has_value());
  EXPECT_EQ((*bill)->status, "closed_elsewhere");
  EXPECT_EQ((*bill)->order_type, "takeaway");
  EXPECT_EQ((*bill)->closed_reason, "paid_elsewhere");
  // The record carries no closing time, so the time of storing is used.
  EXPECT_EQ((*bill)->closed_at, NOW);
  // With no receipt number in the record, the sale uuid is stored in its place.
  EXPECT_EQ((*bill)->receipt_number, "sale-7");
  EXPECT_EQ((*bill)->receipt_counter, 7);
  EXPECT_EQ(bill_column("closed_unannounced", "sale-7"), "0");
  EXPECT_EQ(bill_column("server_version", "sale-7"), "3");

  const auto printed_here = ticket("tk-1");
  ASSERT_TRUE(printed_here);
  EXPECT_EQ(printed_here->sale_uuid, "sale-7");
  EXPECT_EQ(printed_here->kind, "order");
  // The record gives no business date and none is worked out from sent_at; the field stays empty.
  EXPECT_EQ(printed_here->business_date, "");
  EXPECT_EQ(printed_here->sent_at, 1'714'577'400'000);
  EXPECT_EQ(printed_here->ticket_number, 12);
  EXPECT_EQ(printed_here->dismissed_at, std::nullopt);
  EXPECT_EQ(printed_here->reported_at, std::nullopt);
  ASSERT_EQ(printed_here->lines.size(), 1u);
  EXPECT_EQ(printed_here->lines[0].name, "Ugali");
  auto waiting = rr::tickets_to_report(conn, "dev-this");
  ASSERT_TRUE(waiting.has_value());
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ((*waiting)[0].uuid, "tk-1");
  // tk-2 belongs to another device and is dismissed on arrival. It has no sent_at, so the time of
  // storing is used.
  EXPECT_EQ(ticket("tk-2")->dismissed_at, NOW);
}

// Each of the four ticket values misses for its own reason: another device, a printed_at that is
// no time, a printed_at that is a number, and a lone object where an array is expected. A
// printed_at that cannot be read still means the ticket is not waiting to be printed.
TEST_F(ServerBillTickets, ClosedBillNewHereWithoutSuchATicketStoresNothingButItsReservationPart) {
  enrol("dev-this");
  const json tickets[] = {
      json::parse(R"([{"uuid": "tk-1", "print_device_uuid": "dev-other"}])"),
      json::parse(R"([{"uuid": "tk-1", "print_device_uuid": "dev-this", "printed_at": "not a time"}])"),
      json::parse(R"([{"uuid": "tk-1", "print_device_uuid": "dev-this", "printed_at": 5}])"),
      json::parse(R"({"uuid": "tk-1", "print_device_uuid": "dev-this"})"),
  };
  for (const auto& t : tickets) {
    // The same sale is sent each time. As no bill is stored, every round meets it as new again,
    // and the counts after the loop cover all four rounds.
    const json record{{"sale_uuid", "sale-8"}, {"status", "unpaid"}, {"deposit_cents", 500}, {"tickets", t}};
    auto here = rr::has_tickets_to_print_here(conn, record);
    ASSERT_TRUE(here.has_value());
    EXPECT_FALSE(*here) << t;
    EXPECT_EQ(store(record), rr::ServerTabOutcome::Applied) << t;
  }
  EXPECT_EQ(value("SELECT count(*) FROM tabs"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tab_tickets"), "0");
  EXPECT_TRUE(has_setting("restaurant.bills_changed"));
  // The deposit is kept with the reservation link, which can therefore exist for a sale that has
  // no row in tabs.
  auto link = repo::reservations::tab_reservation(conn, "sale-8");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->deposit_cents, 500);
}

// enrol is not called, so the till has no device of its own for dev-this to match, and the closed
// bill is not stored either.
TEST_F(ServerBillTickets, NoTicketIsThisTillsToPrintBeforeEnrolment) {
  const json record = json::parse(R"({"sale_uuid": "sale-8", "status": "collected",
    "tickets": [{"uuid": "tk-1", "print_device_uuid": "dev-this"}]})");
  auto here = rr::has_tickets_to_print_here(conn, record);
  ASSERT_TRUE(here.has_value());
  EXPECT_FALSE(*here);
  apply(record);
  EXPECT_EQ(value("SELECT count(*) FROM tabs"), "0");
}

// Three stored tickets meet the same printed_at: one with a payload, one without, and one without
// that the record assigns to this device. Only the second takes the print time. The device and
// ready columns follow the record for the first two whether or not there is a payload.
TEST_F(ServerBillTickets, StoredTicketKeepsItsPrintStateAndNumberingWhileDeviceAndReadyFollowTheRecord) {
  enrol("dev-this");
  add_bill(bill("sale-1", "R-0001"));
  rr::TabTicketRecord rendered;
  rendered.uuid = "tk-rendered";
  rendered.sale_uuid = "sale-1";
  rendered.kind = "order";
  rendered.station_uuid = "st-own";
  rendered.station_name = "Own";
  rendered.ticket_number = 4;
  rendered.business_date = "2024-05-01";
  rendered.sent_at = 100;
  // The payload is what sets this ticket apart from tk-plain. With it, number 4 and the station
  // st-own survive a record that says 9 and st-new.
  rendered.payload = std::vector<std::uint8_t>{1, 2};
  add_ticket(rendered);
  auto plain = rendered;
  plain.uuid = "tk-plain";
  plain.payload = std::nullopt;
  plain.station_uuid = std::nullopt;
  plain.station_name = std::nullopt;
  plain.ticket_number = std::nullopt;
  add_ticket(plain);
  auto mine = plain;
  mine.uuid = "tk-mine";
  add_ticket(mine);
  // Gives the tickets a device and a ready time beforehand, so that a null found later proves the
  // record cleared them and not that they were never set.
  sql("UPDATE tab_tickets SET print_device_uuid = 'dev-x', ready_at = 50");

  apply(json::parse(R"({"sale_uuid": "sale-1", "tickets": [
    {"uuid": "tk-rendered", "printed_at": "2024-05-01T15:30:00Z", "ticket_number": 9,
     "kitchen_station_uuid": "st-new", "station_name": "New"},
    {"uuid": "tk-plain", "printed_at": "2024-05-01T15:30:00Z", "ticket_number": 9,
     "kitchen_station_uuid": "st-new", "station_name": "New", "print_device_uuid": "dev-y",
     "ready_at": "2024-05-01T15:40:00Z"},
    {"uuid": "tk-mine", "printed_at": "2024-05-01T15:30:00Z", "print_device_uuid": "dev-this"}]})"));

  const auto r = ticket("tk-rendered");
  EXPECT_EQ(r->printed_at, std::nullopt);
  EXPECT_EQ(r->ticket_number, 4);
  EXPECT_EQ(r->station_uuid, "st-own");
  EXPECT_EQ(r->station_name, "Own");
  // The record names neither a device nor a ready time for this ticket, and leaving them out
  // clears the old dev-x and 50.
  EXPECT_EQ(ticket_column("print_device_uuid", "tk-rendered"), "null");
  EXPECT_EQ(ticket_column("ready_at", "tk-rendered"), "null");

  const auto p = ticket("tk-plain");
  EXPECT_EQ(p->printed_at, 1'714'577'400'000);
  EXPECT_EQ(p->ticket_number, 9);
  EXPECT_EQ(p->station_uuid, "st-new");
  EXPECT_EQ(p->station_name, "New");
  EXPECT_EQ(ticket_column("print_device_uuid", "tk-plain"), "dev-y");
  EXPECT_EQ(ticket_column("ready_at", "tk-plain"), "1714578000000");

  // Like tk-plain it has no payload, but the record makes it this device's to print, so the
  // printed_at sent with it is not taken over.
  EXPECT_EQ(ticket("tk-mine")->printed_at, std::nullopt);
  EXPECT_EQ(ticket_column("print_device_uuid", "tk-mine"), "dev-this");
}

// A settled ticket is dismissed at its print time, or at its sent time if it has none, and is
// marked reported at its sent time. A missing sent_at is replaced by the time of storing. A ticket
// for this device without a print time keeps both fields empty, which leaves it to be printed and
// reported here.
TEST_F(ServerBillTickets, NewTicketIsSettledHereUnlessThisDeviceStillHasToPrintIt) {
  enrol("dev-this");
  add_bill(bill("sale-1", "R-0001"));
  constexpr std::int64_t SENT = 1'714'577'400'000;
  // One minute after SENT, so a mix-up of the two times shows in the results.
  constexpr std::int64_t PRINTED = 1'714'577'460'000;
  struct Case {
    json ticket;
    std::int64_t sent_at;
    std::optional<std::int64_t> dismissed_at;
    std::optional<std::int64_t> reported_at;
  };
  const Case cases[] = {
      {json{{"printed_at", "2024-05-01T15:31:00Z"}, {"sent_at", "2024-05-01T15:30:00Z"}}, SENT, PRINTED, SENT},
      {json{{"sent_at", "2024-05-01T15:30:00Z"}}, SENT, SENT, SENT},
      {json::object(), NOW, NOW, NOW},
      {json{{"print_device_uuid", "dev-this"}, {"sent_at", "2024-05-01T15:30:00Z"}}, SENT, std::nullopt,
       std::nullopt},
      {json{{"print_device_uuid", "dev-this"}, {"printed_at", "2024-05-01T15:31:00Z"}}, NOW, PRINTED, NOW},
  };
  json tickets = json::array({json{{"kind", "order"}}});  // no uuid: skipped
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    json t = cases[i].ticket;
    t["uuid"] = "tk-" + std::to_string(i);
    tickets.push_back(t);
  }
  apply(json{{"sale_uuid", "sale-1"}, {"tickets", tickets}});
  // The array held one ticket more than there are cases; equal numbers show that the one without a
  // uuid was not stored.
  EXPECT_EQ(value("SELECT count(*) FROM tab_tickets"), std::to_string(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto t = ticket("tk-" + std::to_string(i));
    ASSERT_TRUE(t) << i;
    EXPECT_EQ(t->sent_at, cases[i].sent_at) << cases[i].ticket;
    EXPECT_EQ(t->dismissed_at, cases[i].dismissed_at) << cases[i].ticket;
    EXPECT_EQ(t->reported_at, cases[i].reported_at) << cases[i].ticket;
  }
}

// No device is enrolled, so a ticket for dev-y is not this till's to print and arrives already
// settled at its sent time. The bare tk-2 shows the defaults: kind order and no print attempts.
TEST_F(ServerBillTickets, NewTicketTakesTheRecordsValuesAndDefaults) {
  add_bill(bill("sale-1", "R-0001"));
  apply(json::parse(R"({"sale_uuid": "sale-1", "tickets": [
    {"uuid": "tk-1", "kind": "course", "course": 2, "print_attempts": 3, "print_error": "paper out",
     "print_device_uuid": "dev-y", "ready_at": "2024-05-01T15:40:00Z", "sent_at": "2024-05-01T15:30:00Z",
     "lines": [{"line_uuid": "l-1", "name": "Soup", "quantity": 1, "seat": 2}, "odd"]},
    {"uuid": "tk-2"}]})"));

  rr::TabTicketRecord want;
  want.uuid = "tk-1";
  want.sale_uuid = "sale-1";
  want.kind = "course";
  want.course = 2;
  want.sent_at = 1'714'577'400'000;
  want.print_attempts = 3;
  want.print_error = "paper out";
  want.dismissed_at = want.sent_at;
  want.reported_at = want.sent_at;
  // An element that is no object is not dropped: it goes through the same conversion as the others
  // and keeps its place in the list.
  want.lines = {rr::ticket_line_from_json(json{{"line_uuid", "l-1"}, {"name", "Soup"}, {"quantity", 1}, {"seat", 2}}),
                rr::ticket_line_from_json(json("odd"))};
  EXPECT_EQ(ticket("tk-1"), want);
  EXPECT_EQ(ticket_column("print_device_uuid", "tk-1"), "dev-y");
  EXPECT_EQ(ticket_column("ready_at", "tk-1"), "1714578000000");
  EXPECT_EQ(ticket("tk-2")->kind, "order");
  EXPECT_EQ(ticket("tk-2")->print_attempts, 0);
}

// The merge passes values it does not know on to the tables, and their refusal comes back as an
// SQLite error rather than being replaced by a default. The cases are a ticket kind, an order
// type, and a new sale claiming R-0002, the receipt number sale-2 already has.
TEST_F(ServerBillTickets, ContentsTheTablesRefuseFailTheRecord) {
  add_bill(bill("sale-1", "R-0001"));
  add_bill(bill("sale-2", "R-0002"));
  const json records[] = {
      json::parse(R"({"sale_uuid": "sale-1", "tickets": [{"uuid": "tk-1", "kind": "memo"}]})"),
      json{{"sale_uuid", "sale-1"}, {"order_type", "drive_in"}},
      json{{"sale_uuid", "sale-9"}, {"receipt_number", "R-0002"}},
  };
  for (const auto& record : records) {
    // Called directly, because here the error itself is the result to look at.
    auto r = rr::store_server_snapshot(conn, record, NOW);
    ASSERT_FALSE(r.has_value()) << record;
    EXPECT_TRUE(r.error().is<db::dberr::Sqlite>()) << r.error().message();
  }
}

}  // namespace

}  // namespace server_tab_merge_test
