#pragma once
// The branch's store hub for the driver tests: the fake hub in hub mode on a store of its own (device
// "hub-1"), whose stations Grill and Bar show on the driver's till and Pass on another till's screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/device_state.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "records/kitchen_tickets.hpp"
#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/fake_hub.hpp"
#include "tests/support/fake_hub_mode.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

// The till that posts the hub's tickets, as a waiter's till would.
inline constexpr const char* kSendingTill = "till-waiter";

class StoreHub {
 public:
  StoreHub() : store_(hub_store(folder_.path())), mode_(hub, store_) {}

  // What the back office tells the driver's till of this hub; without the address when `addressed` is false.
  ShopHub published(bool addressed = true) const {
    return {addressed ? std::optional<std::string>(hub.address()) : std::nullopt, hub.fingerprint(),
            hub.lan_secret_base64()};
  }

  // An order for table 4 of `station_uuid` with a burger ("l-1", x 2), chips ("l-2") and a soda taken off
  // ("l-3", voided by a later VOID the test may post).
  static HubTicketPost order(const std::string& uuid, const std::string& station_uuid = "station-grill") {
    HubTicketPost post;
    post.uuid = uuid;
    post.sale_uuid = "sale-" + uuid;
    post.station_uuid = station_uuid;
    post.station_name = station_uuid == "station-grill" ? "Grill" : station_uuid == "station-bar" ? "Bar" : "Pass";
    post.kind = "order";
    post.ticket_number = 7;
    post.place = "Table 4";
    post.covers = 2;
    post.waiter_name = "Achieng Otieno";
    post.waiter_staff_uuid = "staff-waiter";
    post.sent_at = clock_ms();
    for (const auto& [line, name, quantity] : {std::tuple{"l-1", "Burger", "2"}, {"l-2", "Chips", "1"}}) {
      TicketLine dish;
      dish.line_uuid = line;
      dish.name = name;
      dish.quantity = quantity;
      post.lines.push_back(dish);
    }
    return post;
  }

  // Stores the post as the sending till's post would; the ticket as the hub holds it.
  HubTicket store(const HubTicketPost& post) {
    const auto stored = kitchen_screen::hub_store_ticket(*store_, kSendingTill, post);
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error().message());
    return stored ? stored->ticket : HubTicket{};
  }

  // The requests that passed the hub's verifier to this path.
  std::vector<RecordedRequest> accepted(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const HubCall& call : hub.calls())
      if (!call.refusal && call.request.path == path) out.push_back(call.request);
    return out;
  }

 private:
  static std::shared_ptr<till::Till> hub_store(const std::filesystem::path& folder) {
    auto device = open_test_device(folder);
    auto hub_till = test_till(folder);
    if (!device) return hub_till;
    auto written = device->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
      DeviceState state = till_device("Store hub");
      state.device_uuid = "hub-1";
      if (auto stored = repo::device_state::insert(conn, state); !stored)
        return std::unexpected(errors::PosError::from_db_error(std::move(stored.error())));
      if (auto raised = repo::device_state::raise_device_sequence(conn, 1); !raised)
        return std::unexpected(errors::PosError::from_db_error(std::move(raised.error())));
      for (const auto& [uuid, name, screen, order] :
           {std::tuple{"station-grill", "Grill", kRestaurantTill.uuid.c_str(), 0},
            {"station-bar", "Bar", kRestaurantTill.uuid.c_str(), 1}, {"station-pass", "Pass", "till-pass", 2}}) {
        auto stored = conn.execute(
            "INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
            "sort_order, updated_seq, ticket_output, screen_device_uuid) "
            "VALUES (?1, ?2, 'network', 80, 1, 1, ?3, 1, 'screen', ?4)",
            std::string(uuid), std::string(name), static_cast<std::int64_t>(order), std::string(screen));
        if (!stored) return std::unexpected(errors::PosError::from_db_error(std::move(stored.error())));
      }
      return {};
    });
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
    EXPECT_TRUE(hub_till->install_device(device).has_value());
    return hub_till;
  }

  TempDir folder_;
  std::shared_ptr<till::Till> store_;

 public:
  // After the store, so that its threads, which run on the store, end first.
  FakeHub hub;

 private:
  HubMode mode_;
};

}  // namespace testing_support
