/*
 * Feeds single server change records to apply_change and checks the rows they leave in the till's
 * tables. The result has three outcomes: false when the record was handled, true when its entity
 * is unknown and it was skipped, and an error when its data could not be applied. Most tests send
 * records through the fixture's handled() and then compare one SQL value, often several columns
 * joined into one text. Near the end a page of records is applied inside one transaction, and the
 * list of catalogue entities is checked on its own.
 */
#include "db/apply_change.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/catalogue_fixture.hpp"

namespace {

namespace ch = repo::changes;
using Json = nlohmann::json;

class ApplyChange : public testing_support::CatalogueDb {
 protected:
  // The default sequence number is 9, which is why many expected rows below contain a 9 that their
  // test does not mention.
  std::expected<bool, db::DbError> apply(std::string entity, std::string key, std::optional<Json> data,
                                         ch::ChangeOperation op = ch::ChangeOperation::Upsert, std::int64_t seq = 9) {
    return ch::apply_change(conn, ch::ChangeRecord{std::move(entity), std::move(key), std::move(data), seq, op});
  }

  // Also fails when the record was skipped, so a misspelt entity cannot pass unnoticed. entity is
  // copied into apply and not moved, because the messages still need it.
  void handled(std::string entity, std::string key, std::optional<Json> data,
               ch::ChangeOperation op = ch::ChangeOperation::Upsert, std::int64_t seq = 9) {
    auto r = apply(entity, std::move(key), std::move(data), op, seq);
    ASSERT_TRUE(r.has_value()) << entity << ": " << r.error().message();
    EXPECT_FALSE(*r) << entity;
  }
};

// Names are matched exactly: another case, a space at either end or an empty name makes the entity
// unknown. Skipping is a success, so such a record does not stop a page.
TEST_F(ApplyChange, UnknownEntitiesAreSkippedWithoutWriting) {
  for (std::string_view entity : {"Unit", "unit ", " unit", "gizmo", ""}) {
    auto r = apply(std::string(entity), "u-1", Json{{"uuid", "u-1"}, {"name", "Kilo"}});
    ASSERT_TRUE(r.has_value()) << entity;
    EXPECT_TRUE(*r) << entity;
  }
  EXPECT_EQ(value("SELECT count(*) FROM units"), "0");
}

TEST_F(ApplyChange, MissingOrNullDataAppliesAsAnEmptyObject) {
  handled("loyalty_rules", "tenant", std::nullopt);
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'loyalty_rules'"), "{}");
  handled("tenant_settings", "tenant", Json(nullptr));
  EXPECT_EQ(value("SELECT value FROM settings WHERE key = 'tenant_settings'"), "{}");
}

// Keys come out sorted at every level because nlohmann's default object is an ordered map, so z
// and a are stored as a and z. The two entities differ on delete: tenant_settings ignores it, and
// loyalty_rules is overwritten with an empty rule list.
TEST_F(ApplyChange, SettingsEntitiesStoreTheWholeObjectAndDeleteAsTheyShould) {
  handled("tenant_settings", "tenant", Json{{"z", 1}, {"a", {{"y", true}, {"b", "x"}}}}, ch::ChangeOperation::Upsert,
          4);
  EXPECT_EQ(value("SELECT value || ' ' || updated_seq FROM settings WHERE key = 'tenant_settings'"),
            R"({"a":{"b":"x","y":true},"z":1} 4)");
  handled("tenant_settings", "tenant", std::nullopt, ch::ChangeOperation::Delete, 5);
  // Still 4 although the delete carried 5, so the row was not touched at all.
  EXPECT_EQ(value("SELECT updated_seq FROM settings WHERE key = 'tenant_settings'"), "4");

  handled("loyalty_rules", "tenant", Json{{"rules", Json::array({{{"points", 1}}})}});
  handled("loyalty_rules", "tenant", std::nullopt, ch::ChangeOperation::Delete, 11);
  EXPECT_EQ(value("SELECT value || ' ' || updated_seq FROM settings WHERE key = 'loyalty_rules'"),
            R"({"rules":[]} 11)");
}

// The code is upper-cased before it is checked, so "b" is stored as "B Low 800 9". A code outside
// the bands, such as "F" or "AB", writes nothing but still counts as handled.
TEST_F(ApplyChange, TaxRatesTakeOnlyTheFiveBands) {
  struct Case {
    std::string_view code;
    std::string_view stored;  // the row under that code afterwards, "none" when nothing is written
  };
  for (const Case& c : {Case{"b", "B Low 800 9"}, Case{"E", "E Exempt 0 9"}, Case{"F", "none"},
                        Case{"AB", "none"}, Case{"", "none"}}) {
    // The query below has no WHERE, so a row left from the case before would be read as this
    // one's.
    exec("DELETE FROM tax_rates");
    const std::string name = c.code == "b" ? "Low" : "Exempt";
    handled("tax_rate", "t", Json{{"code", c.code}, {"name", name}, {"rate_basis_points", c.code == "b" ? 800 : 0}});
    EXPECT_EQ(value("SELECT code || ' ' || name || ' ' || rate_basis_points || ' ' || updated_seq FROM tax_rates"),
              c.stored)
        << c.code;
  }
  // Code alone is enough for an upsert. The last case left the table empty, so the count of 1 is
  // this row, which the delete does not remove.
  handled("tax_rate", "t", Json{{"code", "c"}});
  handled("tax_rate", "C", std::nullopt, ch::ChangeOperation::Delete);
  EXPECT_EQ(value("SELECT count(*) FROM tax_rates"), "1");
}

TEST_F(ApplyChange, StockLevelUpsertKeepsTheLocalDelta) {
  exec("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
       "VALUES ('i-1', 'v-1', '3.000', 2, '-1.500')");
  // The server's quantity replaces 3.000 and is written with three decimals, "12.5" becoming
  // "12.500". The delta of -1.500 belongs to the till and must survive.
  handled("stock_level", "i-1:v-1:b-1",
          Json{{"catalogue_item_uuid", "i-1"}, {"catalogue_variant_uuid", "v-1"}, {"quantity", "12.5"}});
  EXPECT_EQ(value("SELECT quantity || ' ' || server_seq || ' ' || local_delta FROM stock_levels"),
            "12.500 9 -1.500");

  // No item in the data: the key up to its first ":"; a new row takes the default delta.
  handled("stock_level", "i-2:-:b-1", Json{{"quantity", 4}});
  // The variant is stored as empty text, not as the "-" in the key, and a quantity sent as a
  // number is formatted like one sent as text.
  EXPECT_EQ(value("SELECT variant_uuid || '|' || quantity || ' ' || local_delta FROM stock_levels "
                  "WHERE item_uuid = 'i-2'"),
            "|4.000 0.000");
}

// A delete keeps the row and sets its quantity to 0.000. In the key, a "-" and a missing second
// part both mean the row without a variant, and the branch part plays no role in finding it.
TEST_F(ApplyChange, StockLevelDeleteZeroesTheRowItsKeyNames) {
  struct Case {
    std::string_view key;
    std::string_view zeroed;  // item:variant of the row that drops to zero
  };
  for (const Case& c : {Case{"i-1:-:b-1", "i-1:"}, Case{"i-1", "i-1:"}, Case{"i-1:v-1:b-1", "i-1:v-1"},
                        Case{"i-1:v-1", "i-1:v-1"}}) {
    exec("DELETE FROM stock_levels");
    exec("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) VALUES "
         "('i-1', '', '5.000', 1, '2.000'), ('i-1', 'v-1', '6.000', 1, '0.000')");
    handled("stock_level", std::string(c.key), std::nullopt, ch::ChangeOperation::Delete);
    // Lists every row at zero, so clearing the wrong row or both rows would show.
    EXPECT_EQ(value("SELECT group_concat(item_uuid || ':' || variant_uuid) FROM stock_levels "
                    "WHERE quantity = '0.000'"),
              c.zeroed)
        << c.key;
    // The local delta stays even when this very row is the one set to zero.
    EXPECT_EQ(value("SELECT local_delta FROM stock_levels WHERE variant_uuid = ''"), "2.000") << c.key;
  }
}

// Starts from a row that is inactive, merged and created locally, to show what an upsert resets:
// it becomes active, unmerged and no longer local. The email is missing from the data and keeps
// its old value, as does synced_at.
TEST_F(ApplyChange, CustomerUpsertReplacesTheServerColumns) {
  exec("INSERT INTO customers (uuid, phone, email, points_balance, is_active, merged_into_uuid, created_locally, "
       "synced_at, updated_seq) VALUES ('c-1', '0700', 'a@b.ke', 5, 0, 'c-9', 1, 1234, 1)");
  handled("customer", "c-1",
          Json{{"uuid", "c-1"},
               {"phone", "0711"},
               {"total_points", 40},
               {"tier_name", "Gold"},
               {"member_multiplier", 1.5},
               {"marketing_opt_in", "yes"},
               {"credit", {{"enabled", true}, {"limit_cents", 50000}, {"balance_cents", 100}}}});
  // json_array keeps null, 0 and text apart in one comparison. The opt-in "yes" is no boolean and
  // is stored as null, while the false sent for c-2 below is stored as 0. The available credit was
  // not sent and is null.
  EXPECT_EQ(value("SELECT json_array(phone, email, points_balance, tier_name, member_multiplier, credit_enabled, "
                  "credit_limit_cents, credit_balance_cents, credit_available_cents, marketing_opt_in, is_active, "
                  "merged_into_uuid, created_locally, synced_at, updated_seq) FROM customers"),
            R"(["0711","a@b.ke",40,"Gold",1.5,1,50000,100,null,null,1,null,0,1234,9])");

  // "tier" wins over "tier_name"; a credit that is no object leaves the credit columns off.
  handled("customer", "c-2",
          Json{{"uuid", "c-2"}, {"tier", "Silver"}, {"tier_name", "Gold"}, {"credit", "on"},
               {"marketing_opt_in", false}, {"email", "x@y.ke"}});
  // A new customer without a phone gets empty text there, not null.
  EXPECT_EQ(value("SELECT json_array(phone, tier_name, credit_enabled, credit_limit_cents, marketing_opt_in, email, "
                  "synced_at) FROM customers WHERE uuid = 'c-2'"),
            R"(["","Silver",0,null,0,"x@y.ke",null])");
}

// A delete only marks the customer inactive. The merge target is stored as given, although this
// test adds no customer c-7, and deleting the unknown c-404 succeeds without creating a row.
TEST_F(ApplyChange, CustomerDeleteRecordsTheMergeTarget) {
  exec("INSERT INTO customers (uuid, phone, points_balance, updated_seq) VALUES ('c-1', '0700', 0, 1), "
       "('c-2', '0701', 0, 1)");
  handled("customer", "c-1", Json{{"merged_into_uuid", "c-7"}}, ch::ChangeOperation::Delete, 12);
  handled("customer", "c-2", std::nullopt, ch::ChangeOperation::Delete, 12);
  handled("customer", "c-404", Json{{"merged_into_uuid", "c-7"}}, ch::ChangeOperation::Delete, 12);
  // Joining with null gives null in SQL, so ifnull is needed to show c-2, which has no target. The
  // inner ORDER BY fixes the order of the list.
  EXPECT_EQ(value("SELECT group_concat(uuid || ' ' || is_active || ' ' || ifnull(merged_into_uuid, '-') || ' ' || "
                  "updated_seq, ', ') FROM (SELECT * FROM customers ORDER BY uuid)"),
            "c-1 0 c-7 12, c-2 0 - 12");
}

// Each entity has its own rule: an item is kept but made inactive and loses its search row, a
// device is marked revoked, and quick keys and layouts are removed.
TEST_F(ApplyChange, DeletesFollowTheirEntitysRule) {
  testing_support::ItemRow item{.uuid = "i-1"};
  add_item(item);
  add_search_row({.item_uuid = "i-1", .name = "tea"});
  exec("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, payload, updated_seq) "
       "VALUES ('d-1', 'Till 2', 'T2', 'till', 'b-1', '{}', 1)");
  exec("INSERT INTO quick_key_layouts (uuid, name, columns, is_default, updated_seq) VALUES ('l-1', 'Main', 5, 1, 1)");
  exec("INSERT INTO quick_keys (uuid, layout_uuid, page, position, updated_seq) VALUES ('k-1', 'l-1', 1, 0, 1), "
       "('k-2', 'l-1', 1, 1, 1)");

  handled("catalogue_item", "i-1", std::nullopt, ch::ChangeOperation::Delete, 20);
  EXPECT_EQ(value("SELECT is_active || ' ' || updated_seq FROM catalogue_items"), "0 20");
  EXPECT_EQ(value("SELECT count(*) FROM catalogue_search"), "0");

  // Deleting something the till never had is handled like any other delete.
  handled("catalogue_variant", "v-unknown", std::nullopt, ch::ChangeOperation::Delete, 20);
  handled("device", "d-1", std::nullopt, ch::ChangeOperation::Delete, 21);
  EXPECT_EQ(value("SELECT is_revoked || ' ' || updated_seq FROM branch_devices"), "1 21");
  handled("quick_key", "k-2", std::nullopt, ch::ChangeOperation::Delete);
  EXPECT_EQ(value("SELECT group_concat(uuid) FROM quick_keys"), "k-1");
  // k-1 was left in place on purpose for this step: removing the layout must take its remaining
  // keys with it.
  handled("quick_key_layout", "l-1", std::nullopt, ch::ChangeOperation::Delete);
  EXPECT_EQ(value("SELECT (SELECT count(*) FROM quick_keys) + (SELECT count(*) FROM quick_key_layouts)"), "0");
}

TEST_F(ApplyChange, UpsertsReachTheirMappings) {
  handled("unit", "u-1", Json{{"uuid", "u-1"}, {"name", "Kilo"}, {"symbol", "kg"}});
  handled("waitlist_entry", "w-1", Json{{"uuid", "w-1"}, {"guest_name", "Amina"}, {"party_size", 2}});
  handled("catalogue_item", "i-1", Json{{"uuid", "i-1"}, {"name", "Chai"}});
  // The item's name is read from the search table, so this also shows that an item upsert fills
  // the search row. If any of the three rows were missing, the joined text would be null.
  EXPECT_EQ(value("SELECT (SELECT name FROM units) || ' ' || (SELECT guest_name FROM waitlist_entries) || ' ' || "
                  "(SELECT name FROM catalogue_search WHERE item_uuid = 'i-1')"),
            "Kilo Amina Chai");
}

TEST_F(ApplyChange, RestaurantAndReservationRecordsReachTheirTables) {
  // The data has no uuid, so the row's p-1 must come from the record's key.
  handled("floor_plan", "p-1", Json{{"name", "Terrace"}}, ch::ChangeOperation::Upsert, 12);
  handled("reservation", "r-1", Json{{"uuid", "r-1"}, {"guest_name", "Wanjiru"}}, ch::ChangeOperation::Upsert, 13);
  handled("birthday_grant", "g-1", Json{{"uuid", "g-1"}, {"customer_uuid", "c-1"}}, ch::ChangeOperation::Upsert, 14);
  EXPECT_EQ(value("SELECT name || ' ' || updated_seq FROM floor_plans WHERE uuid = 'p-1'"), "Terrace 12");
  EXPECT_EQ(value("SELECT guest_name || ' ' || updated_seq FROM reservations WHERE uuid = 'r-1'"), "Wanjiru 13");
  EXPECT_EQ(value("SELECT customer_uuid || ' ' || updated_seq FROM birthday_grants WHERE uuid = 'g-1'"), "c-1 14");

  // The floor plan stays as an inactive row with the new sequence number, while the reservation is
  // removed outright.
  handled("floor_plan", "p-1", std::nullopt, ch::ChangeOperation::Delete, 15);
  handled("reservation", "r-1", std::nullopt, ch::ChangeOperation::Delete, 16);
  EXPECT_EQ(value("SELECT is_active || ' ' || updated_seq FROM floor_plans WHERE uuid = 'p-1'"), "0 15");
  EXPECT_EQ(value("SELECT count(*) FROM reservations"), "0");
}

// A known entity whose data cannot be mapped gives an error, unlike an unknown entity, which is
// skipped.
TEST_F(ApplyChange, AFailingMappingReturnsItsError) {
  auto r = apply("promotion", "p-1", Json{{"uuid", "p-1"}, {"kind", "tiered"}, {"starts_on", "soon"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Json>()) << r.error().message();
}

// The caller applies a page in one transaction and rolls it back on the first error.
TEST_F(ApplyChange, APageWithAFailingRecordRollsBackWhole) {
  // SQLite does not nest BEGIN, so apply_change has to work inside a transaction its caller has
  // already opened.
  exec("BEGIN IMMEDIATE");
  // The order matters: u-1 is written, gizmo is skipped, the promotion fails and u-2 is never
  // reached.
  const ch::ChangeRecord page[] = {
      {"unit", "u-1", Json{{"uuid", "u-1"}, {"name", "Kilo"}}, 30, ch::ChangeOperation::Upsert},
      {"gizmo", "g-1", Json::object(), 31, ch::ChangeOperation::Upsert},
      {"promotion", "p-1", Json{{"uuid", "p-1"}, {"kind", "tiered"}, {"starts_on", "soon"}}, 32, ch::ChangeOperation::Upsert},
      {"unit", "u-2", Json{{"uuid", "u-2"}, {"name", "Litre"}}, 33, ch::ChangeOperation::Upsert},
  };
  bool failed = false;
  for (const auto& record : page) {
    // The negation tests for an error, not the bool inside, so gizmo's true and the unit's false
    // both let the loop go on.
    if (!ch::apply_change(conn, record)) {
      failed = true;
      break;
    }
  }
  EXPECT_TRUE(failed);
  exec("ROLLBACK");
  // u-1 had been written before the failure, so a total of 0 shows that the rollback undid it.
  EXPECT_EQ(value("SELECT (SELECT count(*) FROM units) + (SELECT count(*) FROM promotions)"), "0");
}

TEST_F(ApplyChange, CatalogueEntitiesAreTheFourteenThatChangeTheCatalogue) {
  for (std::string_view entity :
       {"catalogue_item", "catalogue_variant", "catalogue_category", "unit", "catalogue_item_unit",
        "scale_barcode_format", "quick_key_layout", "quick_key", "offer", "promotion", "tax_rate", "tenant_settings",
        "modifier_group", "sold_out_item"})
    EXPECT_TRUE(ch::is_catalogue_entity(entity)) << entity;
  // Holds entities that write other tables, such as customer, next to unknown names; both must
  // give false. An entity missing from both lists goes unnoticed here, so a new one has to be
  // added by hand.
  for (std::string_view entity : {"loyalty_rules", "membership", "reward", "branch", "staff", "device", "customer",
                                  "stock_level", "waitlist_entry", "reservation", "birthday_grant", "tab",
                                  "floor_plan", "dining_table", "kitchen_station", "Unit", "gizmo"})
    EXPECT_FALSE(ch::is_catalogue_entity(entity)) << entity;
}

}  // namespace
