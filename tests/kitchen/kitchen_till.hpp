/*
 * Writes kitchen stations and tab tickets into the till's store with direct inserts and reads
 * tickets and outbox rows back, so a test can start from a chosen state without sending an order
 * first. Each store helper takes its own connection and reports a failed write or read as a test
 * failure.
 */
#pragma once
// A restaurant till (BillTill) with kitchen stations and tickets written straight into its store.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/tab_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/loopback_port.hpp"

namespace testing_support {

// Milliseconds since 1970: 2024-05-01 16:13:20 UTC, the same day as the business_date in ticket().
// Tests pass it in as the clock, so limits can be checked to the millisecond.
inline constexpr std::int64_t NOW = 1'714'580'000'000;

// By default an active network station that prints one copy on 80 mm paper. An empty
// printer_address or print_from_device_uuid is stored as NULL.
struct PrinterStation {
  std::string uuid;
  std::string name;
  std::optional<std::string> printer_address;
  std::int64_t paper_width_mm = 80;
  std::int64_t copies = 1;
  std::optional<std::string> print_from_device_uuid{};
  bool active = true;
  std::string ticket_output = "print";
  std::string printer_connection = "network";
};

// "127.0.0.1:<port>" of a port that was free a moment ago: connecting to it is refused.
inline std::string refused_address() {
  return "127.0.0.1:" + std::to_string(testing_support::free_loopback_port());
}

class KitchenTill : public ::testing::Test, public BillTill {
 public:
  void add_station(const PrinterStation& s) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, copies, "
        "print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 1, ?9)",
        s.uuid, s.name, s.printer_connection, s.printer_address, s.paper_width_mm, s.copies, s.print_from_device_uuid,
        s.active, s.ticket_output);
    // ASSERT_TRUE leaves only this helper: the calling test is marked failed but runs on without
    // the station.
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // An order ticket of bill "sale-1" for station "st-grill" ("Grill"), one dish "Burger" x 2, not printed.
  static repo::restaurant::TabTicketRecord ticket(std::string uuid, std::optional<std::vector<std::uint8_t>> payload =
                                                                        std::vector<std::uint8_t>{'T', 'K', '\n'}) {
    // sent_at lies one minute before NOW. Pass std::nullopt as payload for a ticket stored without
    // print bytes.
    repo::restaurant::TabTicketRecord t;
    t.uuid = std::move(uuid);
    t.sale_uuid = "sale-1";
    t.kind = "order";
    t.station_uuid = "st-grill";
    t.station_name = "Grill";
    t.ticket_number = 3;
    t.business_date = "2024-05-01";
    t.sent_at = NOW - 60'000;
    TicketLine burger;
    burger.line_uuid = "line-1";
    burger.name = "Burger";
    burger.quantity = "2";
    t.lines = {burger};
    t.payload = std::move(payload);
    return t;
  }

  void store_ticket(const repo::restaurant::TabTicketRecord& t) {
    auto conn = connection();
    auto stored = repo::restaurant::insert_tab_ticket(conn, t);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  repo::restaurant::TabTicketRecord stored(const std::string& uuid) {
    auto conn = connection();
    auto read = repo::restaurant::tab_ticket(conn, uuid);
    // GoogleTest's ASSERT_ macros need a void function, so this one uses EXPECT_TRUE and hands
    // back an empty record. The first test covers a failed read, the second a uuid with no row.
    EXPECT_TRUE(read && *read) << uuid;
    return read && *read ? **read : repo::restaurant::TabTicketRecord{};
  }

  // The outbox rows of a kind: entity, depends-on and actor columns joined by "|".
  std::vector<std::string> mutation_heads(std::string_view kind) {
    // A missing dependency appears as the text "NULL", so it can be told from an empty string.
    // Rows come in device_seq order. A statement that cannot be prepared or bound gives an empty
    // list, just as no matching row does.
    auto conn = connection();
    auto stmt = conn.prepare(
        "SELECT entity_uuid, IFNULL(depends_on_entity_uuid, 'NULL'), actor_staff_uuid FROM outbox WHERE kind = ?1 "
        "ORDER BY device_seq");
    std::vector<std::string> out;
    if (!stmt || !stmt->bind_all(kind)) return out;
    while (stmt->step().value_or(false)) out.push_back(stmt->text(0) + "|" + stmt->text(1) + "|" + stmt->text(2));
    return out;
  }
};

}  // namespace testing_support
