/*
 * Adds a played scale and a manager's session to the selling till, so that scale operations run
 * without a serial port. The constructor connects the played scale first and then prepares the
 * manager, whom saved() uses for its writes. Tests keep hold of the played scale to see how often
 * it was opened.
 */
#pragma once
// A till ready to sell with a scale that the test plays, and a manager who may set scales up.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "records/scale_config.hpp"
#include "selling/scale_setup.hpp"
#include "tests/selling/sale_till.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/played_scale.hpp"

namespace testing_support {

// Valid as it stands, but with no id, minimum or stamp date: a save adds a new scale and works out
// the minimum as 20 * 5 = 100 g.
inline ScaleConfig counter_scale(std::string name = "Deli", bool active = true) {
  ScaleConfig c;
  c.name = std::move(name);
  c.protocol = {ScaleProtocol::CasDb2{1}};
  c.serial = SerialSettings{"/dev/ttyUSB0", 9600, 8, Parity::None, 1};
  c.capacity_grams = 15000;
  c.division_grams = 5;
  c.make = "Acme";
  c.model = "PW-15";
  c.serial_number = "SN-1";
  c.is_active = active;
  return c;
}

class ScaleTill : public ::testing::Test, public SaleTill {
 public:
  ScaleTill() {
    played = std::make_shared<PlayedScale>();
    play_scale(*till, played);
    manager = open_session_of(kManager);
    // The permission is added to this copy of the session, so keep_session has to come afterwards
    // to hand the changed session to the till.
    manager.permissions.insert("tenant.pos.devices.manage");
    keep_session(*till, manager);
  }

  // Saved by the manager; fails the test when refused.
  ScaleEntry saved(ScaleConfig config) {
    auto entry = scale_ops::save_scale(*till, manager, std::move(config), std::nullopt);
    EXPECT_TRUE(entry.has_value()) << (entry ? "" : std::string(entry.error().message()));
    return entry ? *entry : ScaleEntry{};
  }

  // Covers different ways to sell by weight: beef priced per kg, with a variant, and saffron with
  // the gram as its stock unit.
  void add_weighed_items() {
    auto conn = connection();
    store_unit(conn, {.uuid = "u-g", .name = "Gram", .symbol = "g"});
    store_item(conn, {.uuid = "beef", .name = "Beef", .price_cents = 80000, .price_unit = "kg"});
    store_variant(conn, {.uuid = "beef-lean", .item_uuid = "beef", .name = "Lean"});
    store_item(conn, {.uuid = "saffron", .name = "Saffron", .price_cents = 900, .stock_unit_uuid = "u-g"});
  }

  std::shared_ptr<PlayedScale> played;
  auth::Session manager;
};

}  // namespace testing_support
