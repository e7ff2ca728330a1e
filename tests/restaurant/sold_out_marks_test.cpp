/*
 * Checks marking dishes and options as sold out and putting them back on. Each call has two
 * effects that the tests compare: the rows left in sold_out_items, and the mutations queued in the
 * outbox for sending. The helpers marks, queued and last_payload read these straight from the
 * database. Refused calls must leave the queue as it was.
 */
#include "restaurant/sold_out_marks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/selling/counter_fixture.hpp"

namespace sold_out_marks_test {

namespace {

using Json = nlohmann::json;
using Opt = std::optional<std::string>;

class MarkingSoldOut : public ::testing::Test {
 protected:
  // The "tables" capability has to be present, since marking is refused with restaurant_off
  // without it. Only item-x and mod-cheese are added here, so names such as item-removed find
  // nothing in the catalogue.
  void SetUp() override {
    t.exec(R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings',
              '{"capabilities": ["tables"]}', 1);
              INSERT INTO modifier_groups (uuid, name, min_select, is_active, updated_seq)
                VALUES ('group-1', 'Extras', 0, 1, 1);
              INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent)
                VALUES ('mod-cheese', 'group-1', 'Cheese', 5000, '1');)");
    t.add_item("item-x", "Pilau", 50000, false);
    session = t.cashier();
  }

  // Lists marks as uuid:variant in order of marking, with "-" where there is no variant. An empty
  // table gives the text "NULL", because group_concat over no rows yields NULL.
  std::string marks() { return t.row("SELECT group_concat(uuid || ':' || COALESCE(variant_uuid, '-'), ',') "
                                     "FROM (SELECT * FROM sold_out_items ORDER BY marked_at, uuid)"); }
  std::string queued() { return t.row("SELECT count(*) FROM outbox WHERE kind IN ('item.sold_out', 'item.back_on')"); }
  // Takes the row with the highest device_seq, so it returns the newest mutation of that kind.
  // Read it before making another mark.
  Json last_payload(const std::string& kind) {
    return Json::parse(t.row("SELECT payload FROM outbox WHERE kind = '" + kind + "' ORDER BY device_seq DESC LIMIT 1"));
  }

  // Records a failure and returns an empty mark, so the test goes on to its own comparisons. The
  // manual flag selects "manual" as the end of the mark, otherwise "end_of_day".
  SoldOutMark mark(Opt item, Opt variant, Opt modifier, bool manual) {
    auto m = restaurant_ops::mark_sold_out(*t.till, session, item, variant, modifier, manual);
    EXPECT_TRUE(m.has_value()) << m.error().message();
    return m.value_or(SoldOutMark{});
  }

  testing_support::CounterTill t;
  auth::Session session;
};

// Marking one variant takes the place of the earlier mark on the whole item, so one row remains.
// Both marks were still queued, hence 2 in the outbox.
TEST_F(MarkingSoldOut, AVariantMarkReplacesTheItemsMarksAndIsQueued) {
  const SoldOutMark whole = mark("item-x", std::nullopt, std::nullopt, false);
  EXPECT_EQ(whole.name, "Pilau");
  EXPECT_EQ(whole.until, "end_of_day");
  const SoldOutMark variant = mark("item-x", "variant-v", std::nullopt, true);
  EXPECT_EQ(variant.until, "manual");
  EXPECT_EQ(variant.variant_uuid, "variant-v");

  EXPECT_EQ(marks(), variant.uuid + ":variant-v");
  EXPECT_EQ(queued(), "2");
  const Json payload = last_payload("item.sold_out");
  EXPECT_EQ(payload["sold_out_uuid"], variant.uuid);
  EXPECT_EQ(payload["service_uuid"], "item-x");
  EXPECT_EQ(payload["variant_uuid"], "variant-v");
  EXPECT_TRUE(payload["modifier_uuid"].is_null());
  EXPECT_EQ(payload["until"], "manual");
  EXPECT_EQ(t.row("SELECT marked_by_staff_uuid FROM sold_out_items"), "staff-1");
  EXPECT_EQ(t.event_kinds().back(), "tabs_changed");
}

// When an option is named, the variant passed along with it is ignored in the stored mark and in
// the payload.
TEST_F(MarkingSoldOut, AnOptionMarkDropsTheVariantAndTakesItsName) {
  const SoldOutMark option = mark(std::nullopt, "variant-v", "mod-cheese", false);
  EXPECT_EQ(option.name, "Cheese");
  EXPECT_FALSE(option.variant_uuid.has_value());
  EXPECT_TRUE(last_payload("item.sold_out")["variant_uuid"].is_null());
  EXPECT_TRUE(last_payload("item.sold_out")["service_uuid"].is_null());
  // An item missing from the catalogue can still be marked and gets the fallback name. This comes
  // last because it queues a newer item.sold_out than the one read above.
  EXPECT_EQ(mark("item-removed", std::nullopt, std::nullopt, true).name, "Removed dish");
}

TEST_F(MarkingSoldOut, BothOrNeitherOfDishAndOptionIsRefusedWithNothingStored) {
  // A mark must name exactly one of dish and option. The type is spelled out on the first pair so
  // that the second can be a bare pair of nullopt.
  for (const auto& [item, modifier] : {std::pair<Opt, Opt>{"item-x", "mod-cheese"}, {std::nullopt, std::nullopt}}) {
    const auto refused = restaurant_ops::mark_sold_out(*t.till, session, item, std::nullopt, modifier, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "line_not_on_tab");
  }
  EXPECT_EQ(marks(), "NULL");
  EXPECT_EQ(queued(), "0");
}

// Putting an item back on works on the item, not on the single mark: passing the variant's mark
// also removes from-office, which covers the whole item.
TEST_F(MarkingSoldOut, BackOnClearsEveryMarkOfTheItemAndWaitsForTheMarksOwnMutation) {
  const SoldOutMark variant = mark("item-x", "variant-v", std::nullopt, true);
  // Plain SQL is used so that this mark stands beside the variant's mark; a call to mark could
  // replace existing marks of the item.
  t.exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
         "VALUES ('from-office', 'item-x', 'manual', '2024-05-01', 1, 0)");
  ASSERT_TRUE(restaurant_ops::back_on(*t.till, session, variant.uuid).has_value());
  EXPECT_EQ(marks(), "NULL");
  const Json payload = last_payload("item.back_on");
  EXPECT_EQ(payload["sold_out_uuid"], variant.uuid);
  EXPECT_TRUE(payload.contains("cleared_at"));
  // The mutation depends on the mark's uuid, so that it waits for the mutation that created the
  // mark.
  EXPECT_EQ(t.row("SELECT depends_on_entity_uuid FROM outbox WHERE kind = 'item.back_on'"), variant.uuid);
}

// The mark bare names neither item nor option, so there is nothing to match on. Neither row is
// removed, which shows that empty fields are not matched with each other, yet the mutation is
// queued.
TEST_F(MarkingSoldOut, BackOnOfAMarkNamingNothingStillQueuesAndAnUnknownMarkIsRefused) {
  t.exec("INSERT INTO sold_out_items (uuid, until, business_date, marked_at, updated_seq) "
         "VALUES ('bare', 'manual', '2024-05-01', 1, 0), ('other', 'manual', '2024-05-01', 2, 0)");
  ASSERT_TRUE(restaurant_ops::back_on(*t.till, session, "bare").has_value());
  EXPECT_EQ(marks(), "bare:-,other:-");
  EXPECT_EQ(queued(), "1");

  const auto unknown = restaurant_ops::back_on(*t.till, session, "no-such-mark");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "line_not_on_tab");
  // Still 1: the refused call for an unknown mark queued nothing.
  EXPECT_EQ(queued(), "1");
}

// The capability is read when the call is made, so changing the settings after SetUp is enough to
// have the mark refused.
TEST_F(MarkingSoldOut, ABusinessWithoutTablesCannotMarkDishes) {
  t.exec(R"(UPDATE settings SET value = '{"capabilities": []}' WHERE key = 'tenant_settings')");
  const auto refused = restaurant_ops::mark_sold_out(*t.till, session, "item-x", std::nullopt, std::nullopt, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "restaurant_off");
  EXPECT_EQ(queued(), "0");
}

}  // namespace

}  // namespace sold_out_marks_test
