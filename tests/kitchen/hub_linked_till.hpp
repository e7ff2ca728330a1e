#pragma once
// A restaurant till (KitchenTill, device "till-1") whose branch has a store hub: the fake hub, linked, with
// scripted routes, and on first use the hub's own store behind its other routes (hub mode, device
// "hub-1"). Other tills of the branch get device folders of their own (BranchTill).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/screen_delivery.hpp"
#include "records/kitchen_tickets.hpp"
#include "tests/kitchen/kitchen_till.hpp"
#include "tests/support/fake_hub.hpp"
#include "tests/support/fake_hub_mode.hpp"

namespace testing_support {

struct ScreenStation {
  std::string uuid;
  std::string name;
  std::string output = "screen";  // "print", "screen" or "both"
  std::optional<std::string> screen_device_uuid;
  std::int64_t sort_order = 0;
  std::optional<std::string> printer_address{};
  std::optional<std::string> print_from_device_uuid{};
};

inline void add_screen_station(DeviceStoreAccess& store, const ScreenStation& s) {
  auto conn = store.connection();
  auto stored = conn.execute(
      "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, copies, "
      "print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output, screen_device_uuid) "
      "VALUES (?1, ?2, 'network', ?3, 80, 1, ?4, 1, ?5, 1, ?6, ?7)",
      s.uuid, s.name, s.printer_address, s.print_from_device_uuid, s.sort_order, s.output, s.screen_device_uuid);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
}

// Another restaurant till of the branch (or the hub's store), on its own device folder.
class BranchTill : public BillTill {
 public:
  explicit BranchTill(const std::string& device_uuid) {
    auto conn = connection();
    EXPECT_TRUE(conn.execute("UPDATE device_state SET device_uuid = ?1", device_uuid).has_value());
  }
  std::shared_ptr<till::OpenTill> device() { return till->opened().value(); }
};

// A hub ticket as the hub answers it, with every key.
inline nlohmann::json hub_ticket_json(const HubTicket& ticket) { return nlohmann::json::parse(ticket.to_json_text()); }

class HubLinkedTill : public KitchenTill {
 public:
  static constexpr const char* kHubDevice = "hub-1";

  HubLinkedTill() { hub.link(*device); }

  // The hub's store: from the first call on, the hub's routes without a script run on it.
  BranchTill& hub_store() {
    if (!store_) {
      store_ = std::make_unique<BranchTill>(kHubDevice);
      mode_ = std::make_unique<HubMode>(hub, store_->till);
    }
    return *store_;
  }
  HubMode& hub_mode() {
    hub_store();
    return *mode_;
  }

  // A ticket of this till as delivered to the hub: its screen state 'shown' with the place, bill and
  // closed flag the hub was told.
  void delivered(const std::string& ticket_uuid, const std::string& place, const std::string& sale_uuid,
                 bool closed = false) {
    auto conn = connection();
    ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, ticket_uuid, "screen", NOW).has_value());
    ASSERT_TRUE(
        repo::kitchen_screen::record_screen_attempt(conn, ticket_uuid, "shown", std::nullopt, std::nullopt, NOW)
            .has_value());
    ASSERT_TRUE(repo::kitchen_screen::record_sent_place(conn, ticket_uuid, place, sale_uuid, closed).has_value());
  }

  // The requests that reached the hub's routes (not refused by its verifier) to this path.
  std::vector<RecordedRequest> accepted(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (const HubCall& call : hub.calls()) {
      if (!call.refusal && call.request.path == path) out.push_back(call.request);
    }
    return out;
  }

  std::shared_ptr<till::OpenTill> device = till->opened().value();

 private:
  std::unique_ptr<BranchTill> store_;
  std::unique_ptr<HubMode> mode_;

 public:
  // Last, so that its threads, which may run on the hub's store, end first.
  FakeHub hub;
};

}  // namespace testing_support
