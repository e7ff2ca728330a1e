#pragma once
// A store hub on a real store (KitchenTill) for the hub's ticket operations: station "st-grill" (Grill)
// shown on the kitchen screen "screen-1", "st-bar" (Bar) printed and shown on "screen-2", and "st-pass"
// printed only though it names "screen-1"; posts from the till "till-a" as the hub server hands them over.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/hub_tickets.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "records/kitchen_tickets.hpp"
#include "tests/kitchen/kitchen_till.hpp"

namespace testing_support {

class HubTill : public KitchenTill {
 public:
  static constexpr const char* kSender = "till-a";
  static constexpr const char* kScreen = "screen-1";

  HubTill() {
    add_screen_station("st-grill", "Grill", "screen", "screen-1");
    add_screen_station("st-bar", "Bar", "both", "screen-2");
    add_screen_station("st-pass", "Pass", "print", "screen-1");
  }

  void add_screen_station(const std::string& uuid, const std::string& name, const std::string& output,
                          const std::string& screen) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
        "sort_order, updated_seq, ticket_output, screen_device_uuid) VALUES (?1, ?2, 'network', 80, 1, 1, 0, 1, ?3, "
        "?4)",
        uuid, name, output, screen);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  static std::vector<std::string> uuids_of(const std::vector<HubTicket>& tickets) {
    std::vector<std::string> out;
    for (const HubTicket& t : tickets) out.push_back(t.uuid);
    return out;
  }

  static TicketLine posted_line(std::string line_uuid, std::string name = "Burger") {
    TicketLine line;
    line.line_uuid = std::move(line_uuid);
    line.name = std::move(name);
    line.quantity = "1";
    return line;
  }

  // An order of bill "sale-1" for the grill by the waiter, lines "line-1" (Burger) unless given.
  static HubTicketPost post(std::string uuid, std::vector<TicketLine> lines = {posted_line("line-1")}) {
    HubTicketPost p;
    p.uuid = std::move(uuid);
    p.sale_uuid = "sale-1";
    p.station_uuid = "st-grill";
    p.station_name = "Grill";
    p.kind = "order";
    p.ticket_number = 7;
    p.place = "T1";
    p.waiter_name = "Achieng Otieno";
    p.waiter_staff_uuid = std::string(kWaiter);
    p.sent_at = NOW - 1000;
    p.lines = std::move(lines);
    return p;
  }

  static HubTicketPost void_post(std::string uuid, std::vector<TicketLine> lines) {
    HubTicketPost p = post(std::move(uuid), std::move(lines));
    p.kind = "void";
    p.void_reason = "guest left";
    return p;
  }

  HubTicket store(const HubTicketPost& p, std::int64_t now_ms = NOW) {
    auto stored = kitchen_screen::hub_store_ticket(*till, kSender, p, now_ms);
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_TRUE(stored && stored->created) << p.uuid;
    return stored ? stored->ticket : HubTicket{};
  }

  HubTicket hub(const std::string& uuid) {
    auto conn = connection();
    auto read = repo::kitchen_screen::hub_ticket(conn, uuid);
    EXPECT_TRUE(read && *read) << uuid;
    return read && *read ? **read : HubTicket{};
  }

  std::optional<std::string> reported_state(const std::string& uuid) {
    auto conn = connection();
    auto read = repo::kitchen_screen::reported_state(conn, uuid);
    EXPECT_TRUE(read.has_value());
    return read.value_or(std::nullopt);
  }

  std::vector<nlohmann::json> reports() { return payloads("order_ticket.updated"); }

  // The code of a failure, and its detail when it has one.
  template <class T>
  static std::string failure(const std::expected<T, errors::PosError>& got) {
    if (got) return "ok";
    const nlohmann::json shown = got.error().serialize();
    return got.error().code() + (shown.contains("detail") ? ": " + shown["detail"].get<std::string>() : "");
  }
};

}  // namespace testing_support
