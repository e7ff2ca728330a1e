/*
 * Applies branch and staff records, given as JSON, to a migrated test database and checks the
 * columns they end up in. A test passes a record and a sequence number to apply_branch or
 * apply_staff, then has SQLite build a JSON object from the stored row and compares it with the
 * expected one. The same uuid is applied repeatedly, so the tests also show that an upsert
 * replaces the row and doesn't merge into it. One test reads the member back through the staff
 * repository instead.
 */
#include "db/branch_changes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/rows.hpp"
#include "db/staff.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace branch_changes_test {

namespace {

namespace ch = repo::changes;
using Json = nlohmann::json;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

class ChangeTables : public ::testing::Test {
 protected:
  void branch(const Json& data, std::int64_t seq = 7) {
    auto r = ch::apply_branch(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void staff(const Json& data, std::int64_t seq = 7) {
    auto r = ch::apply_staff(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Expects one text column holding a JSON object. A failed query or a missing row is reported and
  // gives a null Json, so the caller's comparison still runs without reading an empty optional.
  Json stored(std::string_view select, std::string_view uuid) {
    auto row = repo::query_one_row(
        conn, select, [](const db::Statement& s) { return db::read_column<std::string>(s, 0); }, uuid);
    EXPECT_TRUE(row.has_value() && row->has_value()) << uuid;
    if (!row || !*row) return Json();
    return Json::parse(**row);
  }

  // json_object keeps SQLite's types, so a stored 1 is a number and not true, and NULL becomes
  // null. A comparison therefore checks the stored type as well as the value.
  Json branch_row(std::string_view uuid = "b-1") {
    return stored(
        "SELECT json_object('name', name, 'code', code, 'is_hq', is_hq, 'is_active', is_active, 'address', address, "
        "'phone', phone, 'updated_seq', updated_seq, 'pos_quick_sign_in', pos_quick_sign_in, "
        "'pin_lookup_key', pin_lookup_key, 'shared_bills', shared_bills, "
        "'noshow_grace_minutes', noshow_grace_minutes) FROM branches WHERE uuid = ?1",
        uuid);
  }

  Json staff_row(std::string_view uuid = "s-1") {
    return stored(
        "SELECT json_object('name', name, 'role', role, 'permissions', permissions, 'pin_hash', pin_hash, "
        "'max_discount_percent', max_discount_percent, 'is_active', is_active, "
        "'locked_branch_uuid', locked_branch_uuid, 'earns_commission', earns_commission, "
        "'updated_seq', updated_seq, 'pin_lookup', pin_lookup, 'pin_length', pin_length, 'job_role', job_role) "
        "FROM staff WHERE uuid = ?1",
        uuid);
  }

  // Must be declared before conn: members are destroyed in reverse order, so the connection closes
  // before the directory that holds its file goes away.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

using BranchChanges = ChangeTables;
using StaffChanges = ChangeTables;

TEST_F(BranchChanges, MapsEveryFieldAndAnUpsertRewritesEveryColumn) {
  branch(Json::parse(R"({"uuid": "b-1", "name": "Westlands", "code": "WST", "is_hq": true, "is_active": "1",
    "address": "Ring Road", "phone": "+254700000001", "pos_quick_sign_in": 1, "pin_lookup_key": "k3y",
    "shared_bills": true, "noshow_grace_minutes": "15"})"),
         11);
  EXPECT_EQ(branch_row(), Json::parse(R"({"name": "Westlands", "code": "WST", "is_hq": 1, "is_active": 1,
    "address": "Ring Road", "phone": "+254700000001", "updated_seq": 11, "pos_quick_sign_in": 1,
    "pin_lookup_key": "k3y", "shared_bills": 1, "noshow_grace_minutes": 15})"));

  // A record with only a uuid resets the columns to their defaults; nothing survives from the
  // first one. is_active falls back to 1, while shared_bills becomes NULL and not 0, which keeps
  // "not said" apart from "off".
  branch({{"uuid", "b-1"}}, 12);
  EXPECT_EQ(branch_row(), Json::parse(R"({"name": "", "code": null, "is_hq": 0, "is_active": 1, "address": null,
    "phone": null, "updated_seq": 12, "pos_quick_sign_in": 0, "pin_lookup_key": null, "shared_bills": null,
    "noshow_grace_minutes": null})"));
}

// Three states are stored: 1, 0 and NULL. Any integer but zero gives 1, so 5 and -1 do too, while
// the text "true" and the float 1.0 give NULL.
TEST_F(BranchChanges, SharedBillsIsSetOnlyByBooleansAndIntegers) {
  const struct {
    Json value;
    Json stored;
  } cases[] = {
      {nullptr, nullptr}, {true, 1}, {false, 0}, {0, 0}, {5, 1}, {-1, 1}, {"true", nullptr}, {1.0, nullptr},
  };
  for (const auto& c : cases) {
    Json data = {{"uuid", "b-1"}};
    // The null case is sent as an absent key. The row from the case before still exists, so NULL
    // here also proves that the old value was cleared.
    if (!c.value.is_null()) data["shared_bills"] = c.value;
    branch(data);
    EXPECT_EQ(branch_row()["shared_bills"], c.stored) << c.value;
  }
}

// The record's own value wins, so 15 beats 20. Text digits are accepted, as "25" shows, and
// settings that are not an object are ignored and give NULL.
TEST_F(BranchChanges, NoShowGraceComesFromTheRecordElseItsReservationSettings) {
  const struct {
    const char* data;
    Json stored;
  } cases[] = {
      {R"({"noshow_grace_minutes": 15})", 15},
      {R"({"noshow_grace_minutes": 15, "reservation_settings": {"noshow_grace_minutes": 20}})", 15},
      {R"({"reservation_settings": {"noshow_grace_minutes": 20}})", 20},
      {R"({"reservation_settings": {"noshow_grace_minutes": "25"}})", 25},
      {R"({"noshow_grace_minutes": -5})", nullptr},
      {R"({"reservation_settings": {"noshow_grace_minutes": -1}})", nullptr},
      // A negative value counts as missing, so the reservation settings still decide.
      {R"({"noshow_grace_minutes": -5, "reservation_settings": {"noshow_grace_minutes": 10}})", 10},
      {R"({"reservation_settings": 20})", nullptr},
  };
  for (const auto& c : cases) {
    Json data = Json::parse(c.data);
    data["uuid"] = "b-1";
    branch(data);
    EXPECT_EQ(branch_row()["noshow_grace_minutes"], c.stored) << c.data;
  }
}

// Two fields have a preferred source: pos_pin_verifier wins over pin_hash, and location_uuid b-1
// wins over locked_branch_uuid b-2. pin_lookup is lowered for ASCII letters only, so Ä stays as it
// is. Permissions are kept as JSON text in one column, hence the escaped quotes.
TEST_F(StaffChanges, MapsEveryFieldAndStoresPinMaterialAsSent) {
  staff(Json::parse(R"({"uuid": "s-1", "name": "Achieng", "role": "manager",
    "permissions": ["sales.void", "shift.close"], "pos_pin_verifier": "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
    "pin_hash": "$argon2id$older", "max_discount_percent": "20", "location_uuid": "b-1",
    "locked_branch_uuid": "b-2", "earns_commission": true, "pin_lookup": "ABCDEF0123ÄZ", "pin_length": 4,
    "job_role": "Supervisor"})"),
        31);
  EXPECT_EQ(staff_row(), Json::parse(R"({"name": "Achieng", "role": "manager",
    "permissions": "[\"sales.void\",\"shift.close\"]", "pin_hash": "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
    "max_discount_percent": 20, "is_active": 1, "locked_branch_uuid": "b-1", "earns_commission": 1,
    "updated_seq": 31, "pin_lookup": "abcdef0123Äz", "pin_length": 4, "job_role": "Supervisor"})"));
}

// With the preferred fields absent, pin_hash and locked_branch_uuid are used instead. Permissions
// that are not a list are stored as an empty list, so a bare "sales.void" grants nothing.
TEST_F(StaffChanges, MissingFieldsTakeTheirDefaults) {
  staff(Json::parse(R"({"uuid": "s-1", "pin_hash": "$argon2id$only", "locked_branch_uuid": "b-2",
    "permissions": "sales.void"})"));
  EXPECT_EQ(staff_row(), Json::parse(R"({"name": "", "role": "cashier", "permissions": "[]",
    "pin_hash": "$argon2id$only", "max_discount_percent": 0, "is_active": 1, "locked_branch_uuid": "b-2",
    "earns_commission": 0, "updated_seq": 7, "pin_lookup": null, "pin_length": null, "job_role": null})"));
}

// Suspension overrides a true is_active, and the text "1" counts as suspended. When is_suspended
// is false, is_active decides; with is_suspended null or absent and no is_active, the member is
// active.
TEST_F(StaffChanges, ASuspendedMemberIsInactiveWhateverIsActiveSays) {
  const struct {
    const char* data;
    int is_active;
  } cases[] = {
      {R"({"is_suspended": true, "is_active": true})", 0},
      {R"({"is_suspended": "1"})", 0},
      {R"({"is_suspended": false, "is_active": true})", 1},
      {R"({"is_suspended": false, "is_active": false})", 0},
      {R"({"is_suspended": "yes", "is_active": "0"})", 0},
      {R"({"is_suspended": null})", 1},
      {R"({})", 1},
  };
  for (const auto& c : cases) {
    Json data = Json::parse(c.data);
    data["uuid"] = "s-1";
    staff(data);
    EXPECT_EQ(staff_row()["is_active"], c.is_active) << c.data;
  }
}

// Ties the write to the read: the stored JSON text must parse back into a set of permissions, and
// a suspended member is still found, only marked inactive.
TEST_F(StaffChanges, TheStaffReadSeesTheAppliedMember) {
  staff(Json::parse(R"({"uuid": "s-1", "name": "Achieng", "permissions": ["sales.void"],
    "pos_pin_verifier": "$argon2id$v", "is_suspended": true})"));
  auto member = repo::people::staff_by_uuid(conn, "s-1");
  ASSERT_TRUE(member.has_value() && member->has_value());
  EXPECT_EQ((*member)->permissions, std::set<std::string>{"sales.void"});
  EXPECT_EQ((*member)->pin_hash, "$argon2id$v");
  EXPECT_FALSE((*member)->is_active);
}

}  // namespace

}  // namespace branch_changes_test
