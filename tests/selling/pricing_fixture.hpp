/*
 * Gives pricing tests a database connection and short ways to fill the tables behind it. SetUp
 * prepares the catalogue database and then stores the device row, without which a pricing context
 * cannot be loaded. The row structs are meant for designated initialisers, so a test states just
 * the columns it cares about. The free functions build cart lines and redemptions in memory and
 * touch no table; the fixture's methods write through its one connection.
 */
#pragma once
// A migrated catalogue database with the till's device row, and helpers for the customers, rewards,
// memberships, settings and carts that pricing a sale reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/device_state.hpp"
#include "db/sales.hpp"
#include "db/sync_cursors.hpp"
#include "records/cart.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/sales_fixture.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

struct CustomerRow {
  std::string uuid;
  std::int64_t points_balance = 0;
  // Left empty for a customer without a multiplier of their own, which is different from a
  // multiplier of 1.
  std::optional<double> member_multiplier{};
  bool is_walk_in = false;
  std::optional<std::int64_t> total_visits{};
};

struct RewardRow {
  std::string uuid;
  // Set a positive cost when the reward should be found: the pricing context tests expect one
  // costing 0 points to be left out.
  std::int64_t points_required = 0;
  OptText item_uuid{};
  OptText branch_uuid{};
  OptText expires_on{};
  bool is_active = true;
};

// Quantity is counted in thousandths, so the default of 1000 is one and 2500 would be two and a
// half. The item uuid is not checked, which lets tests build lines for items that have no row.
inline CartLine catalogue_line(std::string line_uuid, std::string item_uuid, std::int64_t thousandths = 1000) {
  CartLine line;
  line.line_uuid = std::move(line_uuid);
  line.item.source = CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt};
  line.quantity = pricing::Quantity{thousandths};
  return line;
}

inline CartLine custom_line(std::string line_uuid, std::int64_t price_cents) {
  CartLine line;
  line.line_uuid = std::move(line_uuid);
  line.item.source = CartLineItem::Custom{"Repair", std::nullopt};
  line.quantity = pricing::ONE_PIECE;
  // A custom line has no catalogue row to take a price from, so its price travels as the override.
  line.unit_price_override_cents = price_cents;
  return line;
}

inline CartRedemption redemption(std::optional<std::string> reward_uuid,
                                 std::optional<std::uint64_t> line_index = std::nullopt,
                                 std::optional<std::string> stamp_progress_uuid = std::nullopt) {
  // The struct takes the stamp progress before the line index, while this function takes them the
  // other way round. Keep the two orders apart when adding an argument.
  return CartRedemption{std::move(reward_uuid), std::move(stamp_progress_uuid), line_index, std::nullopt};
}

// The automatic deposit line of `parent`.
inline CartLine deposit_line_of(std::string line_uuid, std::string deposit_item, std::string parent,
                                std::int64_t thousandths = 1000) {
  CartLine line = catalogue_line(std::move(line_uuid), std::move(deposit_item), thousandths);
  line.apply_membership = false;
  // The link is to the parent's line uuid, not to its item uuid.
  line.deposit_for_line_uuid = std::move(parent);
  return line;
}

class PricingDb : public CatalogueDb {
 protected:
  void SetUp() override {
    // The base must run first, since the insert below needs the connection and tables it prepares.
    CatalogueDb::SetUp();
    ASSERT_TRUE(repo::device_state::insert(conn, till_device()).has_value());
  }

  void add_customer(const CustomerRow& c) {
    // Every customer gets the same phone number, so tests have to tell customers apart by uuid.
    auto stored = conn.execute(
        "INSERT INTO customers (uuid, phone, points_balance, member_multiplier, is_walk_in, total_visits, "
        "updated_seq) VALUES (?1, '0700000000', ?2, ?3, ?4, ?5, 1)",
        c.uuid, c.points_balance, c.member_multiplier, c.is_walk_in, c.total_visits);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  void add_reward(const RewardRow& r) {
    // The uuid doubles as the name, and the kind and value are fixed at a discount of 50.
    // Parameters are numbered in column order, so item_uuid is ?2 and comes before points_required
    // at ?3.
    auto stored = conn.execute(
        "INSERT INTO rewards (uuid, name, reward_type, reward_value, item_uuid, points_required, branch_uuid, "
        "expires_on, is_active, payload, updated_seq) VALUES (?1, ?1, 'discount_fixed', 50, ?2, ?3, ?4, ?5, ?6, "
        "'{}', 1)",
        r.uuid, r.item_uuid, r.points_required, r.branch_uuid, r.expires_on, r.is_active);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  void add_membership(std::string_view uuid, std::string_view customer_uuid, std::optional<double> multiplier) {
    // The membership is stored as active with empty covered items, branches and uses, leaving the
    // multiplier as the one thing a test varies. The customer does not need a row first.
    auto stored = conn.execute(
        "INSERT INTO customer_memberships (uuid, customer_uuid, status, covered_items, branch_uuids, item_uses, "
        "points_multiplier, is_active, updated_seq) VALUES (?1, ?2, 'active', '{}', '[]', '{}', ?3, 1, 1)",
        uuid, customer_uuid, multiplier);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A completed, unsynced sale of this till in which the customer spent points.
  void spend_points(std::string_view sale_uuid, std::string_view customer_uuid, std::int64_t points) {
    // The shift uuid is fixed, so it is inserted with the first sale and shared by later ones.
    // googletest builds a new fixture for each test, which resets the flag.
    if (!shift_added_) {
      insert_shift(conn, SHIFT_UUID);
      shift_added_ = true;
    }
    // The receipt number is derived from the sale uuid, so several sales in one test get different
    // numbers.
    SaleRecord sale = sample_sale(sale_uuid, std::string("R-") + std::string(sale_uuid));
    sale.header.customer_uuid = std::string(customer_uuid);
    sale.header.points_spent = points;
    // Cleared explicitly, because unsynced spending is what lowers the available points. A test
    // wanting a synced sale updates the row afterwards.
    sale.header.synced_at = std::nullopt;
    auto stored = repo::sales::insert_sale(conn, sale);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // One settings row ("tenant_settings", "loyalty_rules", ...) as JSON text.
  void set_settings(std::string_view key, std::string_view value) {
    // Replaces an earlier value, so a test can set the same key more than once.
    auto stored = conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES (?1, ?2, 1)", key,
                               value);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  void set_changes_cursor(std::int64_t seq) {
    ASSERT_TRUE(repo::changes::set_cursor(conn, "changes", seq, 1).has_value());
  }

 private:
  bool shift_added_ = false;
};

}  // namespace testing_support
