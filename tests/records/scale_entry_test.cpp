/*
 * Fixes the exact JSON text written for a stamp, for a whole entry and for a list of entries.
 * entry() supplies a sample in which only the stamp varies. The entry's text embeds the objects of
 * its config and its stamp, and the list joins the texts of its entries with commas.
 */
#include "records/scale_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace scale_entry_test {
namespace {

// Sets id and minimum_grams on the entry but not on its config, so the expected text has "sc1" and
// 100 outside and null for both inside config.
ScaleEntry entry(ScaleStamp stamp) {
  ScaleEntry e;
  e.id = "sc1";
  e.config.name = "Deli";
  e.config.protocol = {ScaleProtocol::Mettler8217{}};
  e.config.serial = SerialSettings{"COM3", 9600, 8, Parity::Even, 1};
  e.config.capacity_grams = 15000;
  e.config.division_grams = 5;
  e.config.is_active = true;
  e.minimum_grams = 100;
  e.stamp = std::move(stamp);
  e.updated_at = 1765800000000;
  return e;
}

TEST(ScaleStamp, EachStateWritesExactlyItsKeys) {
  // An expired stamp uses expired_on and days_over where the other dated states use expires_on and
  // days_left. Zero days over is still written as expired.
  const struct {
    ScaleStamp stamp;
    std::string_view json;
  } cases[] = {
      {{ScaleStamp::NotRecorded{}}, R"({"status":"not_recorded"})"},
      {{ScaleStamp::Current{"2026-03-01", 74}}, R"({"status":"current","expires_on":"2026-03-01","days_left":74})"},
      {{ScaleStamp::DueSoon{"2026-01-01", 15}}, R"({"status":"due_soon","expires_on":"2026-01-01","days_left":15})"},
      {{ScaleStamp::Expired{"2025-12-01", 0}}, R"({"status":"expired","expired_on":"2025-12-01","days_over":0})"},
  };
  for (const auto& c : cases) {
    std::string out;
    c.stamp.to_json(out);
    EXPECT_EQ(out, c.json);
  }
}

TEST(ScaleEntry, WritesItsFieldsInOrderWithTheConfigAndStampObjects) {
  EXPECT_EQ(entry({ScaleStamp::Expired{"2025-12-01", 16}}).to_json_text(),
            R"({"id":"sc1","config":{"id":null,"name":"Deli","protocol":"mettler8217",)"
            R"("serial":{"port":"COM3","baud_rate":9600,"data_bits":8,"parity":"even","stop_bits":1},)"
            R"("capacity_grams":15000,"division_grams":5,"minimum_grams":null,"stability":{"samples":3,"span_ms":500},)"
            R"("make":"","model":"","serial_number":"","stamped_on":null,"stamp_reference":null,"is_active":true},)"
            R"("minimum_grams":100,"stamp":{"status":"expired","expired_on":"2025-12-01","days_over":16},)"
            R"("updated_at":1765800000000})");
}

TEST(ScaleEntry, ListsAreArraysInOrderAndEmptyWithoutScales) {
  EXPECT_EQ(ScaleEntry::list_to_json_text({}), "[]");
  // Differs from the first entry in id alone, so the id is what shows the order.
  ScaleEntry second = entry({ScaleStamp::NotRecorded{}});
  second.id = "sc2";
  const std::vector<ScaleEntry> both{entry({ScaleStamp::NotRecorded{}}), second};
  const std::string text = ScaleEntry::list_to_json_text(both);
  EXPECT_EQ(text, "[" + both[0].to_json_text() + "," + both[1].to_json_text() + "]");
  EXPECT_LT(text.find(R"("id":"sc1")"), text.find(R"("id":"sc2")"));
}

}  // namespace
}  // namespace scale_entry_test
