// One branch's kitchen as the hub end-to-end tests share it: waiter tills A ("till-1") and B ("till-b") with
// a dine-in bill and ticket each, kitchen screen S ("till-s") showing the grill, and the hub's own store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kitchen/hub_requests.hpp"
#include "tests/kitchen/hub_linked_till.hpp"

namespace testing_support {

// The branch LAN secret, bytes 00..1f, as the back office sends it.
inline constexpr const char* kBranchSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

inline void set_branch_secret(DeviceStoreAccess& store, const std::string& secret) {
  auto conn = store.connection();
  const auto stored =
      conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('branch_lan_secret', ?1, 1)",
                   nlohmann::json(secret).dump());
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
}

inline void add_branch_device(DeviceStoreAccess& store, const std::string& uuid,
                              const nlohmann::json& payload = nlohmann::json::object()) {
  auto conn = store.connection();
  const auto stored = conn.execute(
      "INSERT OR REPLACE INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
      "VALUES (?1, ?1, 'T', 'till', 'branch-1', 0, ?2, 1)",
      uuid, payload.dump());
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
}

// Grill station everywhere, the three tills and the secret in the hub's store, ticket "t-a" (one dish) on
// bill "sale-a" of A and "t-b" (line "line-9") on bill "sale-b" of B, both at table "table-1".
inline void seed_branch_kitchen(KitchenTill& a, BranchTill& b, BranchTill& screen, BranchTill& hub_core) {
  const ScreenStation grill{"st-grill", "Grill", "screen", "till-s"};
  for (auto* store : std::vector<DeviceStoreAccess*>{&a, &b, &screen, &hub_core}) add_screen_station(*store, grill);
  for (const char* till : {"till-1", "till-b", "till-s"}) add_branch_device(hub_core, till);
  set_branch_secret(hub_core, kBranchSecret);
  for (auto* waiter : std::vector<BillTill*>{&a, &b}) {
    waiter->store_bill("sale-" + std::string(waiter == &a ? "a" : "b"), "dine_in");
    waiter->exec("UPDATE tabs SET dining_table_uuid = 'table-1'");
  }
  a.store_line(KitchenTill::dish("line-1", "sale-a", 1, 500, 2000));
  auto a_ticket = KitchenTill::ticket("t-a");
  a_ticket.sale_uuid = "sale-a";
  a.store_ticket(a_ticket);
  b.store_line(KitchenTill::dish("line-9", "sale-b", 1, 500, 1000));
  auto b_ticket = KitchenTill::ticket("t-b");
  b_ticket.sale_uuid = "sale-b";
  b_ticket.lines[0].line_uuid = "line-9";
  b_ticket.lines[0].quantity = "1";
  auto conn = b.connection();
  EXPECT_TRUE(repo::restaurant::insert_tab_ticket(conn, b_ticket).has_value());
}

// The ticket's post as the kitchen flow sends it from `from`; with `needs_screen` the hub wants the
// station's screen to be showing.
inline std::expected<nlohmann::json, errors::PosError> post_through_hub(BillTill& from, const std::string& ticket_uuid,
                                                                        bool needs_screen) {
  using namespace std::chrono_literals;
  auto conn = from.connection();
  auto body = kitchen_screen::hub_ticket_post(conn, ticket_uuid, needs_screen);
  if (!body) return std::unexpected(body.error());
  if (!*body) {
    ADD_FAILURE() << "no ticket " << ticket_uuid;
    return nlohmann::json();
  }
  auto device = from.till->opened().value();
  auto client = kitchen_screen::hub_client(*from.till, *device);
  if (!client) return std::unexpected(client.error());
  return kitchen_screen::post_ticket((*body)->to_json(), 5s, std::move(*client));
}

}  // namespace testing_support
