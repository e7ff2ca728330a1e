/*
 * Checks how the devices of a branch are looked up: one by uuid, the one acting as store hub, and
 * the TLS fingerprint to expect from it. Tests insert device rows with a JSON payload and a
 * sequence number, which decides what is newest, and then call the lookup. The fingerprint lookup
 * builds on the others, going from a named device or the store hub to the keys in its payload. A
 * separate table of seen devices is filled by note_seen and listed with names from the device
 * table.
 */
#include "db/branch_devices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace branch_devices_test {

namespace {

namespace bd = repo::branch_devices;
using nlohmann::json;
using Text = std::optional<std::string>;

const std::string kPrint(64, 'a');                                  // a valid fingerprint
const std::string kOther = std::string(32, '0') + std::string(32, 'f');  // another one

struct Row {
  std::string uuid;
  std::string kind;
  std::string payload;
  std::int64_t seq = 0;
  bool revoked = false;
};

class BranchDevices : public ::testing::Test {
 protected:
  // Name and code are derived from the uuid, so d1 becomes "Device d1" and "C-d1", which is what
  // the expected values rely on. The branch is fixed to branch-1.
  void add(const Row& r) {
    ASSERT_TRUE(conn.execute("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, "
                             "updated_seq) VALUES (?1, ?2, ?3, ?4, 'branch-1', ?5, ?6, ?7)",
                             r.uuid, "Device " + r.uuid, "C-" + r.uuid, r.kind, r.revoked, r.payload, r.seq)
                    .has_value());
  }
  void add_all(const std::vector<Row>& rows) {
    for (const auto& r : rows) add(r);
  }

  std::optional<StoreHubDevice> store_hub() {
    auto hub = bd::find_store_hub(conn);
    EXPECT_TRUE(hub.has_value()) << hub.error().message();
    return hub.value_or(std::nullopt);
  }
  Text fingerprint(const Text& device) {
    auto found = bd::hub_fingerprint(conn, device);
    EXPECT_TRUE(found.has_value()) << found.error().message();
    return found.value_or(std::nullopt);
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "t.db");
};

// Lookup by uuid reports revocation in the result, unlike the store hub search, which skips
// revoked devices.
TEST_F(BranchDevices, GetReturnsRevokedDevicesAndNothingForAnUnknownUuid) {
  add({"d1", "till", "{}", 3, true});
  auto found = bd::get(conn, "d1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (BranchDevice{"d1", "Device d1", "C-d1", "till", "branch-1", true}));
  auto missing = bd::get(conn, "d2");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

// Two rules apply in order. A payload with runs_store_hub set to JSON true comes first, so "old"
// at sequence 1 beats the hub-kind "new" at 2; only without such a device does kind "hub" count.
// Within either rule the higher sequence wins. An unreadable payload is no error: "b" is still
// found by its kind.
TEST_F(BranchDevices, StoreHubIsTheNewestRunningDeviceElseTheNewestOfKindHub) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Text expected;
  };
  const Case cases[] = {
      {"record that runs the hub beats a newer device of kind hub",
       {{"old", "till", R"({"runs_store_hub": true})", 1}, {"new", "hub", "{}", 2}},
       "old"},
      {"a revoked device is never chosen",
       {{"revoked", "till", R"({"runs_store_hub": true})", 5, true}, {"plain", "hub", "{}", 1}},
       "plain"},
      {"newest of two that run the hub",
       {{"a", "till", R"({"runs_store_hub": true})", 1}, {"b", "till", R"({"runs_store_hub": true})", 2}},
       "b"},
      {"newest of two of kind hub", {{"a", "hub", "{}", 2}, {"b", "hub", "{}", 1}}, "a"},
      {"only JSON true counts", {{"a", "till", R"({"runs_store_hub": "true"})", 1}}, std::nullopt},
      {"kind is compared exactly", {{"a", "Hub", "{}", 1}}, std::nullopt},
      {"unreadable payloads hold no keys", {{"a", "till", "not json", 2}, {"b", "hub", "", 1}}, "b"},
      {"no devices", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.execute("DELETE FROM branch_devices").has_value());
    add_all(c.rows);
    auto hub = store_hub();
    EXPECT_EQ(hub ? Text(hub->device_uuid) : std::nullopt, c.expected) << c.name;
  }
}

TEST_F(BranchDevices, StoreHubAddressIsKeptAsStoredUnlessBlank) {
  struct Case {
    const char* payload;
    Text address;
  };
  const Case cases[] = {
      {R"({"runs_store_hub": true, "hub_address": "   "})", std::nullopt},
      {R"({"runs_store_hub": true, "hub_address": " 10.0.0.5:7443 "})", " 10.0.0.5:7443 "},
      {R"({"runs_store_hub": true, "hub_address": 7443})", std::nullopt},
      {R"({"runs_store_hub": true})", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.execute("DELETE FROM branch_devices").has_value());
    add({"hub", "till", c.payload, 1});
    auto hub = store_hub();
    ASSERT_TRUE(hub.has_value()) << c.payload;
    EXPECT_EQ(hub->hub_address, c.address) << c.payload;
  }
}

TEST(PayloadFingerprint, TakesTheFirstKeyThatHoldsSixtyFourHexDigits) {
  std::string colons;
  // Adds no colon before the first pair, giving 32 pairs and 31 colons, 95 characters in all,
  // which must reduce to 64 lower-case digits.
  for (std::size_t i = 0; i < 32; ++i) colons += std::string(i ? ":" : "") + "AB";
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";

  struct Case {
    const char* name;
    json payload;
    Text expected;
  };
  // A key with an unusable value doesn't end the search: after 63 digits or a number, the next key
  // is tried. nlohmann::json sorts object keys by default, so certificate_fingerprint comes first
  // in the payload, yet tls_fingerprint has to win. Length is counted after trimming and dropping
  // colons.
  const Case cases[] = {
      {"63 digits skipped for the next key",
       {{"tls_fingerprint", std::string(63, 'a')}, {"certificate_fingerprint", kOther}},
       kOther},
      {"upper case with colons", {{"hub_tls_fingerprint", colons}}, ab},
      {"trimmed", {{"tls_fingerprint", "  " + kPrint + "\n"}}, kPrint},
      {"key order wins over position", {{"certificate_fingerprint", kOther}, {"tls_fingerprint", kPrint}}, kPrint},
      {"not hexadecimal", {{"tls_fingerprint", std::string(64, 'g')}}, std::nullopt},
      {"not a text", {{"tls_fingerprint", 12}, {"hub_tls_fingerprint", kPrint}}, kPrint},
      {"65 digits", {{"tls_fingerprint", std::string(65, 'a')}}, std::nullopt},
      {"not an object", json::array({kPrint}), std::nullopt},
      {"no key", json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bd::payload_fingerprint(c.payload), c.expected) << c.name;
}

// A store hub exists but its fingerprint is too short. The answer is then none, even though the
// till has a valid one, because that would be the fingerprint of a different device. Asked for by
// uuid, the till gives its own.
TEST_F(BranchDevices, HubFingerprintWithoutADeviceStaysWithAStoreHubThatHasNone) {
  add({"hub", "hub", R"({"tls_fingerprint": "short"})", 1});
  add({"till", "till", json{{"tls_fingerprint", kPrint}}.dump(), 2});
  EXPECT_EQ(fingerprint(std::nullopt), std::nullopt);
  EXPECT_EQ(fingerprint("till"), kPrint);
}

// No row qualifies as store hub, so the newest usable fingerprint is taken: sequence 4 is revoked,
// 3 is invalid, and 2 gives kPrint. A device asked for by uuid gets no such fallback, so a revoked
// or unknown one yields an empty result, not an error.
TEST_F(BranchDevices, HubFingerprintWithoutAStoreHubTakesTheNewestValidOne) {
  add({"old", "till", json{{"tls_fingerprint", kOther}}.dump(), 1});
  add({"newer", "till", json{{"certificate_fingerprint", kPrint}}.dump(), 2});
  add({"newest", "till", R"({"tls_fingerprint": "nope"})", 3});
  add({"revoked", "till", json{{"tls_fingerprint", kOther}}.dump(), 4, true});
  EXPECT_EQ(fingerprint(std::nullopt), kPrint);
  EXPECT_EQ(fingerprint("old"), kOther);
  EXPECT_EQ(fingerprint("revoked"), std::nullopt);
  EXPECT_EQ(fingerprint("unknown"), std::nullopt);
}

// Repeated sightings share one row. The first time stays 1000 while the last moves to 2000 and
// 3000, and a missing address or version keeps the stored one. Name and code are empty because t1
// is not in branch_devices.
TEST_F(BranchDevices, NoteSeenKeepsFirstSeenAndEveryValueNotGivenAgain) {
  ASSERT_TRUE(bd::note_seen(conn, "t1", "10.0.0.7", "1.4.0", 1000).has_value());
  ASSERT_TRUE(bd::note_seen(conn, "t1", std::nullopt, "1.5.0", 2000).has_value());
  auto seen = bd::list_seen(conn, 0);
  ASSERT_TRUE(seen.has_value());
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front(), (SeenDevice{"t1", std::nullopt, std::nullopt, "10.0.0.7", "1.5.0", 1000, 2000}));

  ASSERT_TRUE(bd::note_seen(conn, "t1", "10.0.0.8", std::nullopt, 3000).has_value());
  seen = bd::list_seen(conn, 0);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->front(), (SeenDevice{"t1", std::nullopt, std::nullopt, "10.0.0.8", "1.5.0", 1000, 3000}));
}

// With a limit of 500, the sighting at 499 is left out and the one at 500 stays. Names come from
// branch_devices even for a revoked device, and a device unknown there is still listed, without a
// name.
TEST_F(BranchDevices, ListSeenIncludesTheBoundaryNewestFirstWithBranchNames) {
  add({"known", "till", "{}", 1, true});
  ASSERT_TRUE(bd::note_seen(conn, "early", std::nullopt, std::nullopt, 499).has_value());
  ASSERT_TRUE(bd::note_seen(conn, "stranger", std::nullopt, std::nullopt, 500).has_value());
  ASSERT_TRUE(bd::note_seen(conn, "known", "10.0.0.9", std::nullopt, 700).has_value());

  auto seen = bd::list_seen(conn, 500);
  ASSERT_TRUE(seen.has_value());
  const std::vector<SeenDevice> expected{
      {"known", "Device known", "C-known", "10.0.0.9", std::nullopt, 700, 700},
      {"stranger", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 500, 500},
  };
  EXPECT_EQ(*seen, expected);
}

TEST_F(BranchDevices, AnUnreadableSeenRowFailsTheWholeList) {
  // A TEXT primary key takes NULL in SQLite.
  ASSERT_TRUE(conn.execute("INSERT INTO hub_seen_devices (device_uuid, first_seen_at, last_seen_at) "
                           "VALUES (NULL, 1, 1)")
                  .has_value());
  // This row is readable, so a list that merely skipped the bad one would succeed and fail the
  // check below.
  ASSERT_TRUE(bd::note_seen(conn, "t1", std::nullopt, std::nullopt, 2).has_value());
  EXPECT_FALSE(bd::list_seen(conn, 0).has_value());
}

}  // namespace

}  // namespace branch_devices_test
