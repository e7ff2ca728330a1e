/*
 * Checks how scales and their weight readings are stored. The scale tests save rows and follow
 * which one is active, since saving an active scale switches the others off. The reading tests
 * record weighings, claim them for a sale line and watch old unclaimed ones disappear when a new
 * one is recorded. The two builders supply rows that the table accepts, and each test changes just
 * the values it is about.
 */
#include "db/scales.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace scales_test {

namespace {

namespace scales = repo::scales;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// The 64-bit type matters for products such as 365 * DAY_MS, which is 31,536,000,000 and too large
// for a 32-bit integer.
constexpr std::int64_t DAY_MS = 24 * 60 * 60 * 1000;
constexpr std::int64_t NOW = 1'700'000'000'000;

scales::ScaleRow scale(std::string id, std::string name, bool active, std::int64_t saved_at = NOW) {
  scales::ScaleRow s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.protocol = "cas_db2";
  s.port = "/dev/ttyUSB0";
  s.baud_rate = 9600;
  s.data_bits = 8;
  s.parity = "none";
  s.stop_bits = 1;
  s.protocol_options = R"({"protocol":{"protocol":"cas_db2","scale_id":0}})";
  s.capacity_grams = 15000;
  s.division_grams = 5;
  s.minimum_grams = 100;
  s.make = "Acme";
  s.model = "PW-15";
  // Derived from the id so that scales in one test have different serial numbers; reading() uses
  // SN-s1 to match the scale s1.
  s.serial_number = "SN-" + s.id;
  s.is_active = active;
  s.created_at = saved_at;
  s.updated_at = saved_at;
  return s;
}

// The claim fields stay unset, so a reading starts out unused. Several tests record one without
// saving scale s1 first, so a reading does not depend on a stored scale.
scales::ScaleReading reading(std::string uuid, std::int64_t read_at) {
  scales::ScaleReading r;
  r.uuid = std::move(uuid);
  r.scale_id = "s1";
  r.scale_serial_number = "SN-s1";
  r.item_uuid = "item-1";
  r.grams = 1250;
  r.quantity = "1.250";
  r.staff_uuid = "staff-1";
  r.read_at = read_at;
  return r;
}

class ScalesRepo : public ::testing::Test {
 protected:
  void save(const scales::ScaleRow& s) {
    auto saved = scales::save(conn, s);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  void record(const scales::ScaleReading& r) {
    auto stored = scales::record_reading(conn, r);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  bool exists(std::string_view uuid) { return scales::reading(conn, uuid).value().has_value(); }

  // Keeps the order that list returns, so comparisons check the sorting as well as the active
  // flags.
  std::vector<std::pair<std::string, bool>> listed() {
    std::vector<std::pair<std::string, bool>> out;
    const auto all = scales::list(conn).value();
    for (const auto& s : all) out.emplace_back(s.id, s.is_active);
    return out;
  }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(ScalesRepo, SavedScaleReadsBackFieldForField) {
  auto s = scale("s1", "Deli", true);
  s.stamped_on = "2024-03-01";
  s.stamp_reference = "WM-778";
  save(s);
  EXPECT_EQ(scales::by_id(conn, "s1").value(), s);
  EXPECT_EQ(scales::by_id(conn, "s2").value(), std::nullopt);
}

TEST_F(ScalesRepo, SavingAnActiveScaleSwitchesTheOthersOff) {
  EXPECT_EQ(scales::active(conn).value(), std::nullopt);

  save(scale("a", "Deli", true));
  save(scale("b", "Produce", true));
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"b", true}, {"a", false}}));

  // Saving an inactive scale must leave the active one alone. In the list b stays first as the
  // active scale, and Bakery comes before Deli although it was saved later.
  save(scale("c", "Bakery", false));
  EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"b", true}, {"c", false}, {"a", false}}));
  EXPECT_EQ(scales::active(conn).value()->id, "b");

  // Switching off the active scale leaves none active; a, which was switched off earlier, does not
  // come back.
  save(scale("b", "Produce", false));
  EXPECT_EQ(scales::active(conn).value(), std::nullopt);
}

TEST_F(ScalesRepo, ActiveTakesTheLatestSavedWhenSeveralAreMarkedActive) {
  save(scale("a", "Deli", false, NOW));
  save(scale("b", "Produce", false, NOW + 5));
  save(scale("c", "Bakery", false, NOW + 9));
  // Saving switches the others off, so two active rows need a direct update. Of these, b was saved
  // at NOW + 5 and beats a at NOW; c is later still but inactive, so it must not be chosen.
  ASSERT_TRUE(conn.execute("UPDATE scales SET is_active = 1 WHERE id IN ('a', 'b')").has_value());
  EXPECT_EQ(scales::active(conn).value()->id, "b");
}

TEST_F(ScalesRepo, ResavingKeepsCreatedAtAndTakesUpdatedAt) {
  save(scale("s1", "Deli", true, NOW));
  // The new row carries a later created_at as well, so finding NOW in the stored row shows that
  // the second save ignored it.
  auto renamed = scale("s1", "Deli counter", true, NOW + DAY_MS);
  save(renamed);

  auto stored = scales::by_id(conn, "s1").value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->name, "Deli counter");
  EXPECT_EQ(stored->created_at, NOW);
  EXPECT_EQ(stored->updated_at, NOW + DAY_MS);
}

TEST_F(ScalesRepo, RemovingAScaleKeepsItsReadings) {
  save(scale("s1", "Deli", true));
  record(reading("r1", NOW));
  EXPECT_EQ(scales::remove(conn, "s1"), true);
  // The second removal finds no row and returns false, not an error.
  EXPECT_EQ(scales::remove(conn, "s1"), false);
  EXPECT_TRUE(exists("r1"));
}

TEST_F(ScalesRepo, ValuesOutsideTheTablesChecksAreDatabaseErrors) {
  const struct {
    std::string_view what;
    void (*change)(scales::ScaleRow&);
  } cases[] = {
      {"protocol", [](scales::ScaleRow& s) { s.protocol = "mettler"; }},
      {"data bits", [](scales::ScaleRow& s) { s.data_bits = 9; }},
      {"parity", [](scales::ScaleRow& s) { s.parity = "mark"; }},
      {"stop bits", [](scales::ScaleRow& s) { s.stop_bits = 3; }},
  };
  for (const auto& c : cases) {
    // Every case starts from an acceptable row and changes one value, so the refusal can be put
    // down to that value.
    auto s = scale("s1", "Deli", false);
    c.change(s);
    auto saved = scales::save(conn, s);
    ASSERT_FALSE(saved.has_value()) << c.what;
    EXPECT_TRUE(saved.error().is<db::dberr::Sqlite>()) << c.what;
  }
}

TEST_F(ScalesRepo, NewReadingPrunesUnusedReadingsOlderThanAWeekBeforeIt) {
  const struct {
    std::string_view what;
    std::int64_t age_ms;
    bool used;
    bool kept;
  } cases[] = {
      {"unused, a week and 1 ms old", 7 * DAY_MS + 1, false, false},
      {"unused, exactly a week old", 7 * DAY_MS, false, true},
      {"unused, a day old", DAY_MS, false, true},
      {"used, a year old", 365 * DAY_MS, true, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string old_uuid = "old-" + std::to_string(i);
    // Each case's new reading comes later than the previous one, so earlier cases are not in the way.
    const std::int64_t new_at = NOW + static_cast<std::int64_t>(i) * 1000 * DAY_MS;
    record(reading(old_uuid, new_at - c.age_ms));
    // The claim has to come before the new reading is recorded, because that write does the
    // pruning.
    if (c.used) {
      ASSERT_EQ(scales::claim_reading(conn, old_uuid, "sale-1", "line-1"), true);
    }
    record(reading("new-" + std::to_string(i), new_at));
    EXPECT_EQ(exists(old_uuid), c.kept) << c.what;
  }
}

TEST_F(ScalesRepo, AReadingIsClaimedOnce) {
  record(reading("r1", NOW));
  EXPECT_EQ(scales::claim_reading(conn, "r1", "sale-1", "line-1"), true);
  // A second claim returns false and leaves sale-1 in place. An unknown uuid returns false too, so
  // the result does not tell the two apart.
  EXPECT_EQ(scales::claim_reading(conn, "r1", "sale-2", "line-9"), false);
  EXPECT_EQ(scales::claim_reading(conn, "nope", "sale-1", "line-1"), false);

  auto used = scales::reading(conn, "r1").value();
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(used->used_by_sale_uuid, "sale-1");
  EXPECT_EQ(used->used_by_line_uuid, "line-1");
}

TEST_F(ScalesRepo, ReadingReadsBackWithItsNetFlag) {
  const struct {
    // The flag has three states, and an absent one must not read back as false.
    std::optional<bool> net;
  } cases[] = {{std::nullopt}, {false}, {true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = reading("r" + std::to_string(i), NOW);
    r.variant_uuid = "variant-1";
    r.net = cases[i].net;
    record(r);
    EXPECT_EQ(scales::reading(conn, r.uuid).value(), r);
  }
  EXPECT_EQ(scales::reading(conn, "nope").value(), std::nullopt);
}

TEST_F(ScalesRepo, DuplicateReadingIsADatabaseError) {
  record(reading("r1", NOW));
  // The time differs but the uuid is the same, and that is enough for a refusal. Saving a scale
  // with a known id, by contrast, updates the row.
  auto again = scales::record_reading(conn, reading("r1", NOW + 1));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<db::dberr::Sqlite>());
}

}  // namespace

}  // namespace scales_test
