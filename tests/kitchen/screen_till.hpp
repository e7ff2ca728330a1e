#pragma once
// A restaurant till (KitchenTill, device "till-1") linked to a fake store hub, with an open takeaway bill
// "sale-1" and kitchen tickets waiting for a screen. The hub accepts every posted ticket unless a test
// scripts it otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/screen_delivery.hpp"
#include "kitchen/kitchen_layer.hpp"
#include "tests/kitchen/kitchen_till.hpp"
#include "tests/support/fake_hub.hpp"
#include "till/start.hpp"

namespace testing_support {

// The kitchen layer as the till program registers it, without the bookings' half.
class TicketsLayer : public kitchen_ops::KitchenLayer {
 public:
  std::expected<std::vector<events::TillEvent>, errors::PosError> undo_refused(db::Connection&,
                                                                              const repo::outbox::OutboxEntry&,
                                                                              std::string_view) override {
    return std::vector<events::TillEvent>{};
  }
};

class ScreenTill : public KitchenTill {
 public:
  static constexpr const char* kPosts = "/hub/v1/tickets";

  ScreenTill() {
    store_bill("sale-1");
    hub.link(*device);
    hub.on("POST", kPosts, FakeResponse::json(201, R"({"screen_online":true,"repeated":false})"));
  }
  // One-shot sends of a till with the kitchen layer are joined before the till goes.
  ~ScreenTill() override { workers::shutdown(*till); }

  // A station of the grill's kind: its output, the device that prints it (none: any till) and its printer.
  void screen_station(const std::string& uuid, const std::string& output,
                      std::optional<std::string> print_from = std::string("till-1"),
                      std::optional<std::string> printer_address = std::nullopt) {
    PrinterStation s;
    s.uuid = uuid;
    s.name = "Grill";
    s.printer_address = std::move(printer_address);
    s.ticket_output = output;
    s.print_from_device_uuid = std::move(print_from);
    add_station(s);
  }

  // A ticket of the station without print data, sent `age_ms` before NOW, and its 'waiting' screen state.
  repo::restaurant::TabTicketRecord queue(const std::string& uuid, const std::string& output,
                                          const std::string& station_uuid = "st-grill", std::int64_t age_ms = 60'000) {
    auto t = ticket(uuid, std::nullopt);
    t.station_uuid = station_uuid;
    t.sent_at = NOW - age_ms;
    store_ticket(t);
    auto conn = connection();
    EXPECT_TRUE(repo::kitchen_screen::queue_ticket(conn, uuid, output, t.sent_at).has_value());
    return t;
  }

  // The hub's requests to a path, in order.
  std::vector<RecordedRequest> requests_to(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (const HubCall& call : hub.calls())
      if (call.request.path == path) out.push_back(call.request);
    return out;
  }

  // The address the till types in is taken first: nothing listens there.
  void hub_unreachable() { exec("UPDATE device_state SET hub_address = '" + refused_address() + "'"); }
  void hub_reachable() { exec("UPDATE device_state SET hub_address = NULL"); }

  // state|attempts|last_error|next_attempt_at|shown_at|claim, NULL for none.
  std::string screen_row(const std::string& uuid) {
    return row("SELECT state, attempts, IFNULL(last_error, 'NULL'), IFNULL(next_attempt_at, 'NULL'), "
               "IFNULL(shown_at, 'NULL'), IFNULL(claim, 'NULL') FROM ticket_screen_states WHERE ticket_uuid = '" +
               uuid + "'");
  }

  // The events since the first `from`, kitchen_screen_missed with ":true" or ":false" for printed_instead.
  std::vector<std::string> events_from(std::size_t from) {
    std::vector<std::string> out;
    const auto all = events();
    for (std::size_t i = from; i < all.size(); ++i) {
      std::string kind(all[i].kind());
      if (const auto* missed = all[i].get<events::kinds::KitchenScreenMissed>())
        kind += missed->printed_instead ? ":true" : ":false";
      out.push_back(std::move(kind));
    }
    return out;
  }

  std::shared_ptr<till::OpenTill> device = till->opened().value();
  FakeHub hub;
};

}  // namespace testing_support
