/*
 * Runs the embedded first migration script on a new SQLite database and checks what it leaves
 * behind: tables, columns, indexes, constraints, defaults and full-text search. The structure
 * tests read SQLite's own catalogue and compare it with the two constant lists. The behaviour
 * tests build INSERT statements from a table's valid row, changed in at most one column, so that a
 * refusal can be traced to that change. Rows that others refer to must be stored first. Each trial
 * insert runs in a savepoint that is rolled back, so one trial does not affect the next.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/rows.hpp"
#include "db/sqlite.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace migrations::sql {
// Declared here by hand instead of through a header, so the namespace and parameter must stay
// equal to those of the definition; a mismatch shows up as a link error.
std::string_view embedded_text(std::string_view file_name);
}

namespace {

using testing_support::open_test_db;
using testing_support::TempDir;

// Every table of schema version 1 with its column count and last column; the last column catches a
// column of a later migration slipping in at the end.
struct TableShape {
  const char* name;
  int columns;
  const char* last_column;
};
// The rows may stand in any order, because the names are compared as a set. Adding or dropping a
// table here also means changing the literal 45 in the table test.
constexpr TableShape kTables[] = {
    {"device_state", 29, "app_version"},
    {"sync_cursors", 3, "updated_at"},
    {"bootstrap_progress", 6, "updated_at"},
    {"receipt_counter", 2, "next_value"},
    {"device_sequence", 2, "next_value"},
    {"outbox", 18, "applied_at"},
    {"deferred_mutations", 9, "created_at"},
    {"settings", 3, "updated_seq"},
    {"local_settings", 3, "updated_at"},
    {"hub_seen_devices", 5, "last_seen_at"},
    {"branch_devices", 8, "updated_seq"},
    {"catalogue_categories", 7, "updated_seq"},
    {"units", 7, "updated_seq"},
    {"tax_rates", 4, "updated_seq"},
    {"catalogue_items", 25, "updated_seq"},
    {"catalogue_search", 6, "category_name"},
    {"catalogue_variants", 11, "updated_seq"},
    {"catalogue_item_units", 12, "updated_seq"},
    {"stock_levels", 5, "local_delta"},
    {"offers", 8, "updated_seq"},
    {"quick_key_layouts", 6, "updated_seq"},
    {"quick_keys", 11, "updated_seq"},
    {"scale_barcode_formats", 10, "updated_seq"},
    {"branches", 8, "updated_seq"},
    {"staff", 10, "updated_seq"},
    {"pin_attempts", 3, "succeeded"},
    {"pin_unlocks", 3, "unlocked_by_staff_uuid"},
    {"used_approvals", 5, "used_at"},
    {"customers", 21, "updated_seq"},
    {"rewards", 13, "updated_seq"},
    {"customer_rewards", 10, "updated_seq"},
    {"shifts", 16, "synced_at"},
    {"cash_events", 12, "created_at"},
    {"sales", 35, "synced_at"},
    {"sale_lines", 34, "is_custom"},
    {"sale_payments", 13, "created_at"},
    {"sale_redemptions", 10, "redeemed_offline"},
    {"parked_sales", 7, "created_at"},
    {"sale_returns", 17, "synced_at"},
    {"sale_return_lines", 9, "restock"},
    {"recent_receipts", 4, "fetched_at"},
    {"stock_changes", 11, "synced_at"},
    {"printers", 18, "is_default"},
    {"print_jobs", 12, "printed_at"},
    {"audit_log", 9, "pushed_with"},
};

struct IndexShape {
  const char* name;
  const char* table;
  // Compared as exact text with the joined column names, so a space after a comma would make the
  // index test fail.
  const char* columns;  // comma-separated, in key order
};
// Key order is part of the expectation. With "status,device_seq" SQLite can seek to one status and
// read its rows in device_seq order; with the two columns swapped it could not.
constexpr IndexShape kIndexes[] = {
    {"outbox_status_seq", "outbox", "status,device_seq"},
    {"outbox_entity", "outbox", "entity_uuid"},
    {"deferred_mutations_created", "deferred_mutations", "created_at"},
    {"catalogue_items_barcode", "catalogue_items", "barcode"},
    {"catalogue_items_sku", "catalogue_items", "sku"},
    {"catalogue_items_plu", "catalogue_items", "plu_code"},
    {"catalogue_items_category", "catalogue_items", "category_uuid"},
    {"catalogue_variants_barcode", "catalogue_variants", "barcode"},
    {"catalogue_variants_item", "catalogue_variants", "item_uuid"},
    {"catalogue_variants_plu", "catalogue_variants", "plu_code"},
    {"catalogue_variants_sku", "catalogue_variants", "sku"},
    {"catalogue_item_units_item", "catalogue_item_units", "item_uuid"},
    {"catalogue_item_units_barcode", "catalogue_item_units", "barcode"},
    {"quick_keys_layout", "quick_keys", "layout_uuid,page,position"},
    {"pin_attempts_staff", "pin_attempts", "staff_uuid,attempted_at"},
    {"pin_unlocks_staff", "pin_unlocks", "staff_uuid,unlocked_at"},
    {"customers_phone", "customers", "phone"},
    {"customer_rewards_customer", "customer_rewards", "customer_uuid"},
    {"shifts_open", "shifts", "closed_at"},
    {"cash_events_shift", "cash_events", "shift_uuid,kind"},
    {"sales_shift", "sales", "shift_uuid"},
    {"sales_created", "sales", "created_at"},
    {"sales_customer", "sales", "customer_uuid"},
    {"sale_lines_sale", "sale_lines", "sale_uuid,position"},
    {"sale_payments_sale", "sale_payments", "sale_uuid"},
    {"sale_redemptions_sale", "sale_redemptions", "sale_uuid"},
    {"sale_returns_original", "sale_returns", "original_sale_uuid"},
    {"sale_returns_shift", "sale_returns", "shift_uuid"},
    {"sale_return_lines_return", "sale_return_lines", "return_uuid"},
    {"recent_receipts_number", "recent_receipts", "receipt_number"},
    {"print_jobs_status", "print_jobs", "status,created_at"},
    {"print_jobs_source", "print_jobs", "source_uuid"},
    {"audit_log_at", "audit_log", "at"},
};

using Row = std::vector<std::pair<std::string, std::string>>;  // column, SQL literal

// One valid row per table, filling only what has no default; parents are named "-1", these rows "-2".
const std::map<std::string, Row>& valid_rows() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and the tests share one map.
  static const std::map<std::string, Row> rows = {
      {"device_state",
       {{"id", "1"}, {"device_uuid", "'dev'"}, {"device_code", "'T1'"}, {"device_name", "'Till 1'"},
        {"branch_uuid", "'branch'"}, {"branch_code", "'B1'"}, {"tenant_uuid", "'tenant'"}, {"tenant_name", "'Shop'"},
        {"api_base_url", "'https://office.test'"}, {"role", "'till'"}, {"receipt_prefix", "'T1'"},
        {"enrolled_at", "0"}, {"schema_version", "1"}, {"app_version", "'1.0.0'"}}},
      {"receipt_counter", {{"id", "1"}, {"next_value", "1"}}},
      {"device_sequence", {{"id", "1"}, {"next_value", "1"}}},
      {"outbox",
       {{"mutation_uuid", "'m-2'"}, {"device_seq", "2"}, {"kind", "'sale.recorded'"}, {"entity_uuid", "'sale-2'"},
        {"actor_staff_uuid", "'staff'"}, {"client_created_at", "0"}, {"payload", "'{}'"}, {"created_at", "0"},
        {"status", "'pending'"}}},
      {"tax_rates", {{"code", "'B'"}, {"name", "'VAT 16%'"}, {"rate_basis_points", "1600"}, {"updated_seq", "1"}}},
      {"catalogue_items",
       {{"uuid", "'item-2'"}, {"kind", "'product'"}, {"name", "'Soap'"}, {"price_cents", "100"},
        {"pricing_type", "'fixed'"}, {"tracks_stock", "0"}, {"counts_as_visit", "0"}, {"is_active", "1"},
        {"is_custom", "0"}, {"search_text", "'soap'"}, {"updated_seq", "1"}}},
      {"scale_barcode_formats",
       {{"uuid", "'fmt-2'"}, {"name", "'Weight'"}, {"prefix", "'21'"}, {"item_code_length", "5"},
        {"value_length", "5"}, {"value_type", "'weight'"}, {"value_decimals", "3"}, {"has_value_check_digit", "0"},
        {"is_active", "1"}, {"updated_seq", "1"}}},
      {"customers", {{"uuid", "'cust-2'"}, {"phone", "'0700000000'"}, {"points_balance", "0"}, {"updated_seq", "1"}}},
      {"rewards",
       {{"uuid", "'reward-2'"}, {"name", "'Free wash'"}, {"reward_type", "'free_item'"}, {"is_active", "1"},
        {"payload", "'{}'"}, {"updated_seq", "1"}}},
      {"shifts",
       {{"uuid", "'shift-2'"}, {"device_seq", "1"}, {"staff_uuid", "'staff'"}, {"opened_at", "0"},
        {"opening_float_cents", "0"}, {"float_source", "'drawer'"}, {"was_blind", "0"}}},
      {"cash_events",
       {{"uuid", "'cash-2'"}, {"shift_uuid", "'shift-1'"}, {"device_seq", "2"}, {"kind", "'pay_out'"},
        {"amount_cents", "500"}, {"staff_uuid", "'staff'"}, {"created_at", "0"}}},
      {"sales",
       {{"uuid", "'sale-2'"}, {"receipt_number", "'R-2'"}, {"receipt_counter", "2"}, {"device_seq", "3"},
        {"shift_uuid", "'shift-1'"}, {"sold_by_staff_uuid", "'staff'"}, {"status", "'completed'"},
        {"subtotal_cents", "100"}, {"offer_discount_cents", "0"}, {"staff_discount_cents", "0"},
        {"sale_discount_cents", "0"}, {"reward_discount_cents", "0"}, {"prices_include_tax", "1"},
        {"total_cents", "100"}, {"paid_cents", "100"}, {"change_cents", "0"}, {"catalogue_seq_used", "1"},
        {"priced_offline", "0"}, {"created_at", "0"}}},
      {"sale_lines",
       {{"uuid", "'line-2'"}, {"sale_uuid", "'sale-1'"}, {"position", "0"}, {"unit_factor_milli", "1000"},
        {"name", "'Soap'"}, {"quantity", "'1.000'"}, {"unit_price_cents", "100"}, {"price_cents", "100"},
        {"offer_discount_cents", "0"}, {"staff_discount_cents", "0"}, {"reward_discount_cents", "0"},
        {"charged_cents", "100"}, {"sale_discount_share_cents", "0"}, {"net_cents", "100"}, {"tracks_stock", "0"},
        {"stock_quantity", "'1.000'"}, {"is_custom", "0"}}},
      {"sale_payments",
       {{"uuid", "'pay-2'"}, {"sale_uuid", "'sale-1'"}, {"position", "0"}, {"method", "'cash'"},
        {"amount_cents", "100"}, {"status", "'confirmed'"}, {"created_at", "0"}}},
      {"sale_redemptions",
       {{"uuid", "'redeem-2'"}, {"sale_uuid", "'sale-1'"}, {"title", "'Free wash'"}, {"kind", "'reward'"},
        {"discount_cents", "100"}, {"points_spent", "0"}, {"redeemed_offline", "0"}}},
      {"sale_returns",
       {{"uuid", "'return-2'"}, {"original_sale_uuid", "'sale-1'"}, {"receipt_number", "'RR-2'"},
        {"receipt_counter", "2"}, {"device_seq", "4"}, {"shift_uuid", "'shift-1'"}, {"staff_uuid", "'staff'"},
        {"reason", "'damaged'"}, {"refund_cents", "100"}, {"refund_method", "'cash'"}, {"created_at", "0"}}},
      {"sale_return_lines",
       {{"uuid", "'rline-2'"}, {"return_uuid", "'return-1'"}, {"original_line_uuid", "'line-1'"},
        {"quantity", "'1.000'"}, {"refund_cents", "100"}, {"discount_cents", "0"}, {"stock_quantity", "'1.000'"},
        {"restock", "1"}}},
      {"stock_levels", {{"item_uuid", "'item-2'"}, {"quantity", "'5.000'"}, {"server_seq", "1"}}},
      {"stock_changes",
       {{"uuid", "'change-2'"}, {"kind", "'adjusted'"}, {"item_uuid", "'item-1'"}, {"quantity", "'1.000'"},
        {"staff_uuid", "'staff'"}, {"device_seq", "5"}, {"created_at", "0"}}},
      {"printers",
       {{"id", "'printer-2'"}, {"name", "'Front'"}, {"transport", "'network'"}, {"address", "'10.0.0.5:9100'"},
        {"paper_width_mm", "80"}, {"characters_per_line", "48"}, {"code_page", "'cp437'"}, {"supports_qr", "1"},
        {"role", "'receipt'"}}},
      // printer_id names no printer: a job outlives its printer.
      {"print_jobs",
       {{"uuid", "'job-2'"}, {"kind", "'receipt'"}, {"printer_id", "'printer-gone'"}, {"payload", "x'1b40'"},
        {"status", "'queued'"}, {"created_at", "0"}}},
      {"audit_log", {{"uuid", "'audit-2'"}, {"at", "0"}, {"action", "'drawer_opened'"}, {"detail", "'{}'"}}},
  };
  return rows;
}

// The table's valid row with some columns replaced (or added).
std::string insert_sql(const std::string& table, const Row& changes = {}) {
  // A copy, since the map is shared and must keep the valid row unchanged. at() throws
  // std::out_of_range for a table that has no entry in the map, settings for example.
  Row row = valid_rows().at(table);
  for (const auto& [column, value] : changes) {
    // Replacing a value in place keeps a column from being named twice in the statement.
    auto it = std::find_if(row.begin(), row.end(), [&](const auto& c) { return c.first == column; });
    if (it != row.end()) {
      it->second = value;
    } else {
      // Lets a case set a column that the valid row leaves out, such as pay_out_purpose of
      // cash_events or drawer_pin of printers.
      row.emplace_back(column, value);
    }
  }
  // Both lists grow in the same loop, so the n-th value belongs to the n-th column; the separator
  // is skipped while a list is still empty.
  std::string columns, values;
  for (const auto& [column, value] : row) {
    columns += (columns.empty() ? "" : ", ") + column;
    values += (values.empty() ? "" : ", ") + value;
  }
  // Values go in as SQL literals without quoting or binding, so text must bring its own quotes.
  // For receipt_counter with id changed to 2 the result is "INSERT INTO receipt_counter (id,
  // next_value) VALUES (2, 1)".
  return "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")";
}

// GoogleTest creates a new fixture object for each test, so every test starts with its own
// directory, connection and empty schema, and nothing that a test stores reaches another one.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto sql = migrations::sql::embedded_text("0001_init.sql");
    // A fatal failure in SetUp keeps the test body from running, so an empty script is reported
    // here and not as dozens of missing tables.
    ASSERT_FALSE(sql.empty());
    ASSERT_TRUE(conn.execute_batch("BEGIN").has_value());
    auto created = conn.execute_batch(sql);
    // The streamed message is evaluated only when the assertion fails. That matters because
    // error() may not be called on a result that holds a value.
    ASSERT_TRUE(created.has_value()) << created.error().message();
    ASSERT_TRUE(conn.execute_batch("COMMIT").has_value());
  }

  // First column of every row, as text.
  std::vector<std::string> texts(const std::string& sql) {
    // GoogleTest's ASSERT macros need a void function, so this helper uses EXPECT and returns what
    // it has. After a failed query that is an empty vector, and the test is already marked as
    // failed.
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return out;
    auto rows = db::collect_rows<std::string>(*stmt);
    EXPECT_TRUE(rows.has_value()) << sql;
    if (rows) {
      // Each row is a one-element tuple; its string is moved out because the row set is dropped
      // right afterwards.
      for (auto& [t] : *rows) out.push_back(std::move(t));
    }
    return out;
  }

  // The rows that the refusal cases point at, or collide with.
  void store_parents() {
    // The order matters: the sale names shift-1, and its foreign key is checked as soon as the row
    // is inserted, so the shift has to come first. The return follows the sale that it names.
    for (const auto& sql : {
             // Unique columns must differ from those of the valid rows, or the plain inserts would
             // collide: the outbox parent takes device_seq 1 because the valid row has 2. Sales
             // have no such rule for device_seq, so sale-1 and sale-2 both carry 3.
             insert_sql("shifts", {{"uuid", "'shift-1'"}}),
             insert_sql("sales", {{"uuid", "'sale-1'"}, {"receipt_number", "'R-1'"}}),
             insert_sql("sale_returns", {{"uuid", "'return-1'"}, {"receipt_number", "'RR-1'"}}),
             insert_sql("outbox", {{"mutation_uuid", "'m-1'"}, {"device_seq", "1"}}),
             insert_sql("stock_levels", {{"item_uuid", "'item-1'"}}),
             insert_sql("audit_log", {{"uuid", "'audit-1'"}}),
         }) {
      // ASSERT leaves only this helper, not the calling test, but the failure is recorded with the
      // statement that caused it.
      ASSERT_TRUE(conn.execute_batch(sql).has_value()) << sql;
    }
  }

  // Must stay above conn. Members are built in order of declaration, so the directory exists
  // before the database is opened in it, and they are destroyed in reverse, so the connection goes
  // first.
  TempDir dir;
  db::Connection conn = open_test_db(dir / "till.db");
};

TEST_F(Schema, FirstSchemaHoldsExactlyItsFortyFiveTables) {
  // FTS shadow tables and SQLite's own tables are not tables of the schema; the search table itself is.
  const auto found = texts(
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual')"
      " AND name NOT GLOB 'sqlite_*' ORDER BY name");
  std::set<std::string> expected;
  for (const auto& t : kTables) expected.insert(t.name);
  // The number is written out apart from kTables, so a table added to both the script and the list
  // still fails here until the count is changed on purpose.
  EXPECT_EQ(found.size(), 45u);
  // Comparing sets reports a missing table as well as an extra one, whatever the order.
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
}

// Count and last column work together: a column added at the end while another is dropped keeps
// the count, but changes the last name.
TEST_F(Schema, EachTableHasOnlyItsFirstSchemaColumns) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    // Sorting by cid gives the order of declaration, which the check of the last column relies on.
    const auto columns = texts(std::string("SELECT name FROM pragma_table_info('") + t.name + "') ORDER BY cid");
    EXPECT_EQ(static_cast<int>(columns.size()), t.columns);
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.back(), t.last_column);
  }
}

// First compares the names in both directions, then looks up each expected index for its table and
// key columns.
TEST_F(Schema, IndexesAreNamedAndCoverTheirColumns) {
  // Leaves out the indexes that SQLite creates itself for UNIQUE and PRIMARY KEY constraints,
  // which are named sqlite_autoindex_ and so on.
  const auto found = texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT GLOB 'sqlite_*'");
  std::set<std::string> expected;
  for (const auto& i : kIndexes) expected.insert(i.name);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);

  for (const auto& i : kIndexes) {
    SCOPED_TRACE(i.name);
    const auto table = texts(std::string("SELECT tbl_name FROM sqlite_master WHERE name = '") + i.name + "'");
    // Comparing with a one-element vector also catches a missing index, for which the query
    // returns no row.
    EXPECT_EQ(table, std::vector<std::string>{i.table});
    const auto columns = texts(std::string("SELECT name FROM pragma_index_info('") + i.name + "') ORDER BY seqno");
    std::string joined;
    // The rows for quick_keys_layout, sorted by seqno, become "layout_uuid,page,position".
    for (const auto& c : columns) joined += (joined.empty() ? "" : ",") + c;
    EXPECT_EQ(joined, i.columns);
  }
}

// The cases expecting SQLITE_OK insert the unchanged valid row. They show that the row itself is
// acceptable, so a refusal of the same table in another case comes from the one column changed
// there.
TEST_F(Schema, RowsBreakingARuleAreRefusedAndValidOnesStored) {
  // Needed before the cases: without shift-1 and sale-1 the valid rows would fail their foreign
  // keys, and the duplicate cases would have nothing to collide with.
  store_parents();
  struct Case {
    const char* what;
    const char* table;
    Row changes;
    int refused_with;  // extended result code; SQLITE_OK when the row is stored
  };
  // The expected code names the kind of rule as well. A repeated stock level breaks a primary key
  // and a repeated audit uuid breaks a unique constraint, and SQLite reports the two differently.
  const Case cases[] = {
      {"first device_state row", "device_state", {}, SQLITE_OK},
      {"device_state id other than 1", "device_state", {{"id", "2"}}, SQLITE_CONSTRAINT_CHECK},
      {"unknown device role", "device_state", {{"role", "'kiosk'"}}, SQLITE_CONSTRAINT_CHECK},
      {"receipt_counter id other than 1", "receipt_counter", {{"id", "2"}}, SQLITE_CONSTRAINT_CHECK},
      {"device_sequence id other than 1", "device_sequence", {{"id", "0"}}, SQLITE_CONSTRAINT_CHECK},
      {"new outbox row", "outbox", {}, SQLITE_OK},
      {"outbox device_seq already taken", "outbox", {{"device_seq", "1"}}, SQLITE_CONSTRAINT_UNIQUE},
      {"unknown outbox status", "outbox", {{"status", "'lost'"}}, SQLITE_CONSTRAINT_CHECK},
      {"tax band outside A to E", "tax_rates", {{"code", "'F'"}}, SQLITE_CONSTRAINT_CHECK},
      {"item kind other than service or product", "catalogue_items", {{"kind", "'bundle'"}}, SQLITE_CONSTRAINT_CHECK},
      {"scale barcode value type", "scale_barcode_formats", {{"value_type", "'count'"}}, SQLITE_CONSTRAINT_CHECK},
      {"float from an unknown source", "shifts", {{"float_source", "'bank'"}}, SQLITE_CONSTRAINT_CHECK},
      {"pay-out without a purpose", "cash_events", {}, SQLITE_OK},
      {"pay-out with an unknown purpose", "cash_events", {{"pay_out_purpose", "'gift'"}}, SQLITE_CONSTRAINT_CHECK},
      {"unknown cash event kind", "cash_events", {{"kind", "'refund'"}}, SQLITE_CONSTRAINT_CHECK},
      {"cash event in no stored shift", "cash_events", {{"shift_uuid", "'shift-9'"}}, SQLITE_CONSTRAINT_FOREIGNKEY},
      {"new sale", "sales", {}, SQLITE_OK},
      {"sale in no stored shift", "sales", {{"shift_uuid", "'shift-9'"}}, SQLITE_CONSTRAINT_FOREIGNKEY},
      {"sale reusing a receipt number", "sales", {{"receipt_number", "'R-1'"}}, SQLITE_CONSTRAINT_UNIQUE},
      {"unknown sale status", "sales", {{"status", "'open'"}}, SQLITE_CONSTRAINT_CHECK},
      {"line of a stored sale", "sale_lines", {}, SQLITE_OK},
      {"line of no stored sale", "sale_lines", {{"sale_uuid", "'sale-9'"}}, SQLITE_CONSTRAINT_FOREIGNKEY},
      {"unknown payment status", "sale_payments", {{"status", "'failed'"}}, SQLITE_CONSTRAINT_CHECK},
      {"payment of no stored sale", "sale_payments", {{"sale_uuid", "'sale-9'"}}, SQLITE_CONSTRAINT_FOREIGNKEY},
      {"redemption on no stored sale", "sale_redemptions", {{"sale_uuid", "'sale-9'"}}, SQLITE_CONSTRAINT_FOREIGNKEY},
      {"return reusing a receipt number", "sale_returns", {{"receipt_number", "'RR-1'"}}, SQLITE_CONSTRAINT_UNIQUE},
      {"line of a stored return", "sale_return_lines", {}, SQLITE_OK},
      {"line of no stored return", "sale_return_lines", {{"return_uuid", "'return-9'"}},
       SQLITE_CONSTRAINT_FOREIGNKEY},
      {"second level of an item without variants", "stock_levels", {{"item_uuid", "'item-1'"}},
       SQLITE_CONSTRAINT_PRIMARYKEY},
      {"unknown stock change kind", "stock_changes", {{"kind", "'sold'"}}, SQLITE_CONSTRAINT_CHECK},
      {"printer without a drawer", "printers", {}, SQLITE_OK},
      {"paper width 70", "printers", {{"paper_width_mm", "70"}}, SQLITE_CONSTRAINT_CHECK},
      {"drawer pin 3", "printers", {{"drawer_pin", "3"}}, SQLITE_CONSTRAINT_CHECK},
      {"printer role kitchen", "printers", {{"role", "'kitchen'"}}, SQLITE_CONSTRAINT_CHECK},
      {"label language epl", "printers", {{"label_language", "'epl'"}}, SQLITE_CONSTRAINT_CHECK},
      {"job for a removed printer", "print_jobs", {}, SQLITE_OK},
      {"void slip before its migration", "print_jobs", {{"kind", "'void_slip'"}}, SQLITE_CONSTRAINT_CHECK},
      {"unknown print job status", "print_jobs", {{"status", "'lost'"}}, SQLITE_CONSTRAINT_CHECK},
      {"audit entry reusing a uuid", "audit_log", {{"uuid", "'audit-1'"}}, SQLITE_CONSTRAINT_UNIQUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sql = insert_sql(c.table, c.changes);
    // Keeps a stored row from staying behind; sale-2, for example, would otherwise take its uuid
    // and receipt number from the sales cases after it.
    ASSERT_TRUE(conn.execute_batch("SAVEPOINT attempt").has_value());
    const auto stored = conn.execute_batch(sql);
    if (c.refused_with == SQLITE_OK) {
      EXPECT_TRUE(stored.has_value()) << sql << ": " << stored.error().message();
    } else {
      // Fatal, because error() may only be read from a result that holds an error.
      ASSERT_FALSE(stored.has_value()) << sql;
      // Gives a pointer to the SQLite details, which is checked for null before it is used.
      const auto* err = stored.error().get<db::dberr::Sqlite>();
      ASSERT_NE(err, nullptr);
      // The primary code is 19 for all of these refusals, so only the extended code tells them
      // apart: CHECK is 19 + 1 * 256 = 275 and UNIQUE is 19 + 8 * 256 = 2067. A case refused for
      // another reason, such as a missing NOT NULL value, therefore fails.
      EXPECT_EQ(err->extended_code, c.refused_with) << err->message;
    }
    // ROLLBACK TO undoes the insert but leaves the savepoint open; without RELEASE the savepoints
    // would pile up, one for each case.
    ASSERT_TRUE(conn.execute_batch("ROLLBACK TO attempt; RELEASE attempt").has_value());
  }
}

// Inserts the valid row, which leaves the tested column out, and reads back what SQLite put there.
TEST_F(Schema, OmittedColumnsTakeTheirDefaults) {
  struct Case {
    const char* table;
    const char* column;
    const char* stored;  // typeof(column) ':' value
  };
  // A column listed here must not appear in the table's valid row, or the test would read back
  // that literal and not the default.
  constexpr Case cases[] = {
      {"device_state", "wipe_discard_unsynced", "integer:0"},
      {"outbox", "attempts", "integer:0"},
      {"catalogue_items", "earns_points", "integer:1"},
      {"catalogue_items", "sort_order", "integer:0"},
      {"stock_levels", "variant_uuid", "text:"},
      {"stock_levels", "local_delta", "text:0.000"},
      {"customers", "is_active", "integer:1"},
      {"customers", "credit_enabled", "integer:0"},
      {"rewards", "qualification_type", "text:points"},
      {"rewards", "points_required", "integer:0"},
      {"shifts", "version", "integer:1"},
      {"sales", "points_spent", "integer:0"},
      {"sale_lines", "embedded_price", "integer:0"},
      {"sale_payments", "change_cents", "integer:0"},
      {"printers", "drawer_on_ms", "integer:50"},
      {"printers", "drawer_off_ms", "integer:500"},
      {"printers", "is_default", "integer:0"},
      {"print_jobs", "attempts", "integer:0"},
  };
  // The sales, sale_lines and sale_payments rows refer to shift-1 or sale-1, so they could not be
  // stored without the parents.
  store_parents();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    ASSERT_TRUE(conn.execute_batch("SAVEPOINT attempt").has_value());
    const auto sql = insert_sql(c.table);
    const auto stored = conn.execute_batch(sql);
    EXPECT_TRUE(stored.has_value()) << sql << ": " << stored.error().message();
    // Picks out the row just inserted, since some tables, such as sales and stock_levels, already
    // hold a parent row. The tables listed above therefore need a rowid.
    const auto rowid = std::to_string(conn.last_insert_rowid());
    // The typeof prefix tells an integer from text that looks the same. For drawer_on_ms the
    // expression gives "integer:50", while a default stored as text would give "text:50".
    EXPECT_EQ(texts(std::string("SELECT typeof(") + c.column + ") || ':' || " + c.column + " FROM " + c.table +
                    " WHERE rowid = " + rowid),
              std::vector<std::string>{c.stored});
    ASSERT_TRUE(conn.execute_batch("ROLLBACK TO attempt; RELEASE attempt").has_value());
  }
}

// Runs MATCH queries against a single stored item, so a query has either one hit or none.
TEST_F(Schema, CatalogueSearchIgnoresAccentsAndCaseButNotUuids) {
  // Name, barcode and category hold different words, so a hit shows which of the columns was
  // searched.
  const char* item =
      "INSERT INTO catalogue_search (item_uuid, variant_uuid, name, sku, barcode, category_name)"
      " VALUES ('item-1', '', 'Crème Brûlée', 'CB-1', '600100', 'Desserts')";
  ASSERT_TRUE(conn.execute_batch(item).has_value());
  struct Case {
    const char* query;
    std::size_t hits;
  };
  // Two words must both match, and accents and case are folded on both sides, so "creme brulee"
  // finds "Crème Brûlée". The word "item" is part of the stored "item-1" and would give a hit if
  // the uuid column were indexed.
  constexpr Case cases[] = {
      {"creme brulee", 1},
      {"CRÈME", 1},
      {"desserts", 1},
      {"600100", 1},
      {"item", 0},  // item_uuid is stored but not searched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A query that fails also gives an empty list, but texts records that failure itself, so a
    // broken query cannot pass as the case expecting 0 hits.
    EXPECT_EQ(texts(std::string("SELECT item_uuid FROM catalogue_search WHERE catalogue_search MATCH '") + c.query +
                    "'")
                  .size(),
              c.hits);
  }
}

}  // namespace
