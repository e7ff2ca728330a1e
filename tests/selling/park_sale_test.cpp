/*
 * Checks that parking moves a cart out of the open sale: park_sale writes a parked_sales row and
 * clears the "sale.open" setting. The stored cart gains the catalogue version and the unit prices
 * of that moment. A refused call must do neither, so the tests look at both the table and the
 * setting.
 */
#include "selling/park_sale.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/local_settings.hpp"
#include "db/sync_cursors.hpp"
#include "tests/selling/parking_fixture.hpp"
#include "tests/support/sales_fixture.hpp"

namespace park_sale_test {
namespace {

// Copies whole pieces, so sixty two-byte letters make 120 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class ParkSale : public testing_support::ParkingTill {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the items and the setting go into its till.
    ParkingTill::SetUp();
    add_item({.uuid = "tea", .price_cents = 2000});
    add_item({.uuid = "cake", .price_cents = 3000});
    // Gives the till an open sale, so that a test can tell a cleared setting from one that was
    // never there.
    t.set_setting("sale.open", R"({"lines": []})");
  }

  Cart tea_and_cake() {
    Cart cart;
    // The set-up adds no item for the third line, so there is no price to record for it.
    cart.lines = {line("l-tea", "tea"), line("l-cake", "cake"), line("l-gone", "deleted")};
    return cart;
  }

  std::string park(const Cart& cart, const std::string& label = "Table 4",
                   const std::optional<std::string>& owner = std::nullopt) {
    // A refused park is reported here, but the helper still returns, with an empty uuid, and the
    // test runs on.
    auto parked = selling::park_sale(*t.till, cashier, cart, label, owner);
    EXPECT_TRUE(parked.has_value()) << (parked ? "" : parked.error().message());
    return parked ? *parked : "";
  }

  nlohmann::json stored_cart(const std::string& uuid) {
    return nlohmann::json::parse(t.row("SELECT cart FROM parked_sales WHERE uuid = '" + uuid + "'"));
  }
};

TEST_F(ParkSale, StoresTheCartWithItsUnitPricesAndClearsTheOpenSale) {
  {
    auto conn = t.connection();
    testing_support::insert_shift(conn, testing_support::SHIFT_UUID);
    // The cart has no catalogue version of its own, so this cursor value, 1200, becomes the parked
    // one.
    ASSERT_TRUE(repo::changes::set_cursor(conn, "changes", 1200, 1).has_value());
  }
  const Cart cart = tea_and_cake();
  const std::string uuid = park(cart);
  EXPECT_EQ(uuid.size(), 36u);

  EXPECT_EQ(t.row("SELECT label, staff_uuid, shift_uuid, catalogue_seq FROM parked_sales"),
            "Table 4|staff-1|" + std::string(testing_support::SHIFT_UUID) + "|1200");
  nlohmann::json want = cart.to_value();
  want["catalogue_seq"] = 1200;
  // The line without an item is left out, not stored with a zero or null price.
  want["parked_unit_prices"] = {{"l-cake", 3000}, {"l-tea", 2000}};
  EXPECT_EQ(stored_cart(uuid), want);
  EXPECT_EQ(t.setting("sale.open"), std::nullopt);
  EXPECT_EQ(count("outbox"), "0");
  EXPECT_EQ(count("audit_log"), "0");
}

TEST_F(ParkSale, KeepsTheCartsOwnCatalogueSeqAndNeedsNoShift) {
  Cart cart;
  // The cart's own 55 is kept. With no shift open the column is NULL, and an empty cart still
  // stores a price object, an empty one.
  cart.catalogue_seq = 55;
  const std::string uuid = park(cart, "");
  EXPECT_EQ(t.row("SELECT label, shift_uuid, catalogue_seq FROM parked_sales"), "|NULL|55");
  EXPECT_EQ(stored_cart(uuid)["catalogue_seq"], 55);
  EXPECT_EQ(stored_cart(uuid)["parked_unit_prices"], nlohmann::json::object());
}

TEST_F(ParkSale, LabelKeepsItsFirstSixtyCharacters) {
  const struct {
    const char* name;
    std::string label;
    std::string stored;
  } cases[] = {
      {"70 letters", repeat("a", 70), repeat("a", 60)},
      {"60 two-byte letters", repeat("\xC3\xA9", 60), repeat("\xC3\xA9", 60)},
      {"61 two-byte letters", repeat("\xC3\xA9", 61), repeat("\xC3\xA9", 60)},
      {"spaces kept", "  Table 4  ", "  Table 4  "},
  };
  // The limit counts letters, not bytes: 61 two-byte letters are 122 bytes, of which 120 stay. A
  // cut at 60 bytes would leave 30 letters. Spaces at the ends are not trimmed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = park(Cart{}, c.label);
    EXPECT_EQ(t.row("SELECT label FROM parked_sales WHERE uuid = '" + uuid + "'"), c.stored);
  }
}

TEST_F(ParkSale, OwnerMayBeAnyStaffRow) {
  // A given owner takes the cashier's place as staff_uuid. The owner may be inactive, but must
  // have a staff row.
  auto inactive = testing_support::staff_row("staff-2", "Kamau");
  inactive.is_active = false;
  t.add_staff(inactive);
  park(Cart{}, "Kamau's", "staff-2");
  EXPECT_EQ(t.row("SELECT staff_uuid FROM parked_sales"), "staff-2");

  auto unknown = selling::park_sale(*t.till, cashier, Cart{}, "x", std::string("nobody"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "unknown_staff");
  EXPECT_EQ(count("parked_sales"), "1");
  EXPECT_EQ(t.setting("sale.open"), std::nullopt);
}

TEST_F(ParkSale, RefusalsStoreNothingAndKeepTheOpenSale) {
  auth::Session stranger = cashier;
  // Other tests park an empty cart without trouble, so the unknown session alone causes this
  // refusal.
  stranger.session_uuid = "sess-unknown";
  auto expired = selling::park_sale(*t.till, stranger, Cart{}, "x", std::nullopt);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code(), "session_expired");

  Cart unwritable;
  CartLine bad = line("l-bad", "tea");
  // These bytes are not valid UTF-8, so the cart cannot be written as JSON text.
  bad.note = "\xFF\xFE";
  unwritable.lines = {bad};
  auto refused = selling::park_sale(*t.till, cashier, unwritable, "x", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "stored_json_invalid");

  EXPECT_EQ(count("parked_sales"), "0");
  EXPECT_TRUE(t.setting("sale.open"));
}

TEST_F(ParkSale, WaitingMigrationRefusesParking) {
  // The flag is raised after the set-up has written its rows; a call that would otherwise go
  // through is then refused.
  auto device = t.till->opened();
  ASSERT_TRUE(device.has_value());
  (*device)->migration_pending = true;
  auto refused = selling::park_sale(*t.till, cashier, Cart{}, "x", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "migration_pending");
}

}  // namespace
}  // namespace park_sale_test
