/*
 * Checks how incoming changes become records and how those reach the local database. The first
 * half needs no database: changes, page records and staff PIN answers all turn into one record
 * shape, and record_key works out a key from the record itself. The second half runs on a migrated
 * database in a temporary directory and reads rows back with its own SQL, so deactivate and
 * store_setting are judged by what the tables hold.
 */
#include "db/change_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace change_records_test {

namespace {

namespace ch = repo::changes;
using ch::ChangeOperation;
using ch::ServerTable;
using Json = nlohmann::json;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// Text that does not parse marks the test as failed and yields a default Change, so the caller
// runs on and its later expectations may fail as well.
api::Change change_from_text(std::string_view text) {
  auto change = json::from_text<api::Change>(text);
  EXPECT_TRUE(change.has_value()) << text;
  return change.value_or(api::Change{});
}

// The match is exact in case and spacing. Everything else, even an empty or unknown word, counts
// as an upsert, so a misspelt delete is not taken as one.
TEST(ChangeOperationText, OnlyTheExactTextDeleteDeletes) {
  const struct {
    std::string_view text;
    ChangeOperation want;
  } cases[] = {
      {"delete", ChangeOperation::Delete}, {"Delete", ChangeOperation::Upsert}, {"DELETE", ChangeOperation::Upsert},
      {" delete", ChangeOperation::Upsert}, {"remove", ChangeOperation::Upsert}, {"upsert", ChangeOperation::Upsert},
      {"", ChangeOperation::Upsert},
  };
  for (const auto& c : cases) EXPECT_EQ(ch::operation_from_text(c.text), c.want) << c.text;
}

TEST(ChangeRecordFromChange, KeepsEntityKeyDataAndSeqAndDropsTheOrigin) {
  const auto record = ch::from_change(change_from_text(
      R"({"seq":41,"entity":"catalogue_item","operation":"delete","key":"i-1","origin":"web","data":{"name":"Tea"}})"));
  EXPECT_EQ(record.entity, "catalogue_item");
  EXPECT_EQ(record.key, "i-1");
  EXPECT_EQ(record.seq, 41);
  EXPECT_EQ(record.operation, ChangeOperation::Delete);
  EXPECT_EQ(ch::data_of(record), Json({{"name", "Tea"}}));
}

// A missing data member and an explicit null both end as {}, so the readers need no null check.
// For an absent member text and integers give none, booleans the caller's fallback (true here) and
// quantities "0.000".
TEST(ChangeRecordFromChange, NoDataOrNullDataReadsAsAnEmptyObject) {
  for (std::string_view text : {R"({"seq":1,"entity":"staff","operation":"upsert","key":"s-1"})",
                                R"({"seq":1,"entity":"staff","operation":"upsert","key":"s-1","data":null})"}) {
    const auto record = ch::from_change(change_from_text(text));
    const Json& data = ch::data_of(record);
    EXPECT_EQ(data, Json::object()) << text;
    EXPECT_EQ(ch::json_text(data, "name"), std::nullopt);
    EXPECT_EQ(ch::json_i64(data, "max_discount_percent"), std::nullopt);
    EXPECT_TRUE(ch::json_bool(data, "is_active", true));
    EXPECT_EQ(ch::json_quantity(data, "quantity"), "0.000");
  }
}

// The page record here has no operation or seq of its own: the operation is fixed to upsert and
// the caller supplies the seq. Item i, no variant and branch b give the key "i:-:b", and the
// number 3 reads back as text with three decimals.
TEST(ChangeRecordFromPage, IsAnUpsertKeyedByTheKeyRule) {
  const auto record = ch::from_page_record("stock_level",
                                           Json::parse(R"({"catalogue_item_uuid":"i","branch_uuid":"b","quantity":3})"),
                                           500);
  EXPECT_EQ(record.entity, "stock_level");
  EXPECT_EQ(record.key, "i:-:b");
  EXPECT_EQ(record.seq, 500);
  EXPECT_EQ(record.operation, ChangeOperation::Upsert);
  EXPECT_EQ(ch::json_quantity(ch::data_of(record), "quantity"), "3.000");

  const auto null_record = ch::from_page_record("tenant_settings", Json(nullptr), 500);
  EXPECT_EQ(null_record.key, "tenant");
  EXPECT_EQ(ch::data_of(null_record), Json::object());

  const auto staff = ch::from_staff_pin_check(Json::parse(R"({"uuid":"s-7","name":"Amina"})"), 12);
  EXPECT_EQ(staff.entity, "staff");
  EXPECT_EQ(staff.key, "s-7");
  EXPECT_EQ(staff.seq, 12);
  EXPECT_EQ(staff.operation, ChangeOperation::Upsert);
}

// An own "key" wins even when empty, and the number 17 becomes "17". Next come the joined
// item:variant:branch key for stock_level and sale_uuid for tab, both ahead of uuid. A uuid of
// false is passed over, so that record falls through to code B, and tenant_settings without a key
// ends at the constant "tenant". With a null variant and no item or branch the joined key is
// ":-:", since only the variant has "-" as its placeholder.
TEST(RecordKey, FollowsTheFirstRuleThatMatches) {
  const struct {
    std::string_view entity;
    std::string_view record;
    std::string_view want;
  } cases[] = {
      {"offer", R"({"key":"k","uuid":"u","code":"c"})", "k"},
      {"offer", R"({"key":"","uuid":"u"})", ""},
      {"offer", R"({"key":17,"uuid":"u"})", "17"},
      {"stock_level", R"({"key":"k","catalogue_item_uuid":"i"})", "k"},
      {"stock_level", R"({"catalogue_item_uuid":"i","catalogue_variant_uuid":"v","branch_uuid":"b"})", "i:v:b"},
      {"stock_level", R"({"catalogue_item_uuid":"i","branch_uuid":"b","uuid":"u"})", "i:-:b"},
      {"stock_level", R"({"catalogue_variant_uuid":null})", ":-:"},
      {"stock_levels", R"({"catalogue_item_uuid":"i","uuid":"u"})", "u"},
      {"tab", R"({"sale_uuid":"s","uuid":"u"})", "s"},
      {"tab", R"({"uuid":"u"})", "u"},
      {"reservation", R"({"sale_uuid":"s","uuid":"u"})", "u"},
      {"tax_rate", R"({"code":"B","name":"VAT 16%"})", "B"},
      {"tax_rate", R"({"uuid":false,"code":"B"})", "B"},
      {"tenant_settings", R"({"currency":"KES"})", "tenant"},
      {"tenant_settings", R"(["key","k"])", "tenant"},
      {"tenant_settings", "null", "tenant"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ch::record_key(c.entity, Json::parse(c.record)), c.want) << c.entity << " " << c.record;
}

class ChangeWriters : public ::testing::Test {
 protected:
  // (is_active, updated_seq) of a row, none when there is no row.
  std::optional<std::pair<std::int64_t, std::int64_t>> row_state(std::string_view table, std::string_view uuid) {
    // A table name cannot be bound as a parameter, so it is joined into the SQL; the tests pass
    // names from kServerTables. The uuid is bound.
    auto row = repo::query_one_row(
        conn, "SELECT is_active, updated_seq FROM " + std::string(table) + " WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_row<std::int64_t, std::int64_t>(s); }, std::string(uuid));
    // The outer result tells whether the query ran, the inner one whether a row came back. Both
    // cases return none, but only a failed query also fails the test.
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    const auto [active, seq] = **row;
    return std::pair{active, seq};
  }

  std::optional<std::pair<std::string, std::int64_t>> setting(std::string_view key) {
    auto row = repo::query_one_row(
        conn, "SELECT value, updated_seq FROM settings WHERE key = ?1",
        [](const db::Statement& s) { return db::read_row<std::string, std::int64_t>(s); }, std::string(key));
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    const auto [value, seq] = **row;
    return std::pair{value, seq};
  }

  // dir has to be declared before conn: conn's initializer uses it, and members are destroyed in
  // reverse order, so the connection goes before the directory object.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

// One active row per table, made with ?1 as its uuid and updated_seq 1.
struct ServerTableCase {
  ServerTable table;
  std::string_view name;
  std::string_view insert;
};
// A table is covered only once it has an entry here. Each insert binds nothing but ?1, because it
// runs twice with different uuids. Entry 0 is also used alone by the test for a key with no row.
constexpr ServerTableCase kServerTables[] = {
    {ServerTable::CatalogueItems, "catalogue_items",
     "INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, counts_as_visit, "
     "is_active, is_custom, search_text, updated_seq) VALUES (?1, 'product', 'Tea', 100, 'fixed', 0, 0, 1, 0, '', 1)"},
    {ServerTable::CatalogueVariants, "catalogue_variants",
     "INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, is_active, updated_seq) "
     "VALUES (?1, 'i', 'Large', '{}', 1, 1)"},
    {ServerTable::CatalogueCategories, "catalogue_categories",
     "INSERT INTO catalogue_categories (uuid, name, is_active, updated_seq) VALUES (?1, 'Drinks', 1, 1)"},
    {ServerTable::Units, "units",
     "INSERT INTO units (uuid, name, symbol, allows_decimals, is_active, updated_seq) VALUES (?1, 'Kilogram', 'kg', 1, "
     "1, 1)"},
    {ServerTable::CatalogueItemUnits, "catalogue_item_units",
     "INSERT INTO catalogue_item_units (uuid, item_uuid, unit_uuid, factor_milli, can_sell, is_default_sale, "
     "is_active, updated_seq) VALUES (?1, 'i', 'u', 1000, 1, 0, 1, 1)"},
    {ServerTable::ScaleBarcodeFormats, "scale_barcode_formats",
     "INSERT INTO scale_barcode_formats (uuid, name, prefix, item_code_length, value_length, value_type, "
     "value_decimals, has_value_check_digit, is_active, updated_seq) VALUES (?1, 'EAN', '21', 5, 5, 'weight', 3, 0, "
     "1, 1)"},
    {ServerTable::Offers, "offers",
     "INSERT INTO offers (uuid, name, kind, value, rules, is_active, updated_seq) VALUES (?1, 'Ten off', "
     "'percent_off', '10', '{}', 1, 1)"},
    {ServerTable::Promotions, "promotions",
     "INSERT INTO promotions (uuid, name, kind, definition, is_active, updated_seq) VALUES (?1, 'Two for one', "
     "'buy_get', '{}', 1, 1)"},
    {ServerTable::CustomerMemberships, "customer_memberships",
     "INSERT INTO customer_memberships (uuid, status, covered_items, branch_uuids, item_uses, is_active, updated_seq) "
     "VALUES (?1, 'active', '[]', '[]', '{}', 1, 1)"},
    {ServerTable::Rewards, "rewards",
     "INSERT INTO rewards (uuid, name, reward_type, is_active, payload, updated_seq) VALUES (?1, 'Free tea', 'item', "
     "1, '{}', 1)"},
    {ServerTable::Branches, "branches",
     "INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq) VALUES (?1, 'Town', 0, 1, 1)"},
    {ServerTable::Staff, "staff",
     "INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
     "VALUES (?1, 'Amina', 'cashier', '[]', 0, 1, 1)"},
};

TEST_F(ChangeWriters, DeactivateSwitchesOffOnlyTheKeyedRowOfItsOwnTable) {
  for (const auto& c : kServerTables) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ch::table_name(c.table), c.name);
    ASSERT_TRUE(conn.execute(c.insert, std::string("gone")).has_value());
    ASSERT_TRUE(conn.execute(c.insert, std::string("kept")).has_value());

    ASSERT_TRUE(ch::deactivate(conn, c.table, "gone", 9).has_value());
    // The keyed row goes from (1, 1) to (0, 9): it stays in the table, switched off and stamped
    // with the new seq. Without the outer parentheses the macro would split the pair at its
    // commas.
    EXPECT_EQ(row_state(c.name, "gone"), (std::pair<std::int64_t, std::int64_t>{0, 9}));
    EXPECT_EQ(row_state(c.name, "kept"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  }
}

// A delete for a row this database does not hold is a normal outcome, so it must neither fail nor
// insert an inactive row.
TEST_F(ChangeWriters, DeactivateOfAKeyWithNoRowSucceedsAndChangesNothing) {
  const auto& items = kServerTables[0];
  ASSERT_TRUE(conn.execute(items.insert, std::string("kept")).has_value());
  EXPECT_TRUE(ch::deactivate(conn, items.table, "no-such-item", 9).has_value());
  EXPECT_EQ(row_state(items.name, "kept"), (std::pair<std::int64_t, std::int64_t>{1, 1}));
  EXPECT_EQ(row_state(items.name, "no-such-item"), std::nullopt);
}

TEST_F(ChangeWriters, StoreSettingWritesCompactJsonWithSortedKeys) {
  // Keys sort by byte value at each level, which puts "A" before "_" before "a" and moves y ahead
  // of z in the nested object. Spaces between tokens go, array order stays, and é is written as it
  // is, not escaped.
  const auto value = Json::parse(R"({ "b": 1, "a": [1, 2], "A": {"z": null, "y": "chai é"}, "_": 0.5 })");
  ASSERT_TRUE(ch::store_setting(conn, "tenant_settings", value, 7).has_value());
  EXPECT_EQ(setting("tenant_settings"),
            (std::pair<std::string, std::int64_t>{R"({"A":{"y":"chai é","z":null},"_":0.5,"a":[1,2],"b":1})", 7}));

  ASSERT_TRUE(ch::store_setting(conn, "device_offline", Json(true), 3).has_value());
  EXPECT_EQ(setting("device_offline"), (std::pair<std::string, std::int64_t>{"true", 3}));
}

TEST_F(ChangeWriters, StoreSettingReplacesValueAndSeqWhateverTheStoredSeq) {
  ASSERT_TRUE(ch::store_setting(conn, "loyalty_rules", Json::parse(R"({"rules":[{"points":1}]})"), 50).has_value());
  // Seq 20 arrives after 50 and still wins: the write does not compare sequences, so a rule about
  // order has to be applied before the call.
  ASSERT_TRUE(ch::store_setting(conn, "loyalty_rules", Json::parse(R"({"rules":[]})"), 20).has_value());
  EXPECT_EQ(setting("loyalty_rules"), (std::pair<std::string, std::int64_t>{R"({"rules":[]})", 20}));
}

TEST_F(ChangeWriters, StoreSettingRefusesTextThatIsNotUtf8AsAJsonError) {
  // 0xE9 alone is é in Latin-1 but an incomplete sequence in UTF-8. The Json value accepts it when
  // built; the library objects only when writing it out as text, by default with an exception,
  // which store_setting has to hand back as an error value.
  const Json value = {{"name", std::string("caf\xe9")}};
  const auto stored = ch::store_setting(conn, "tenant_settings", value, 7);
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(stored.error().is<db::dberr::Json>()) << stored.error().message();
  EXPECT_EQ(stored.error().message().rfind("json: ", 0), 0u);
  EXPECT_EQ(setting("tenant_settings"), std::nullopt);
}

}  // namespace

}  // namespace change_records_test
