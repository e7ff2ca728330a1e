// Parking, listing, recalling and discarding sales, called by name on an enrolled till.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/cart.hpp"
#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/json_keys.hpp"

namespace parked_sale_commands_test {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// The rejection of an argument refused before the till is reached.
std::string argument_refusal(const std::string& command, const std::string& key, const std::string& reason) {
  return "error " + Json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
}

// Every test starts with two staff members and two active items on a fresh till. The expected
// totals build on these prices: a tea at 2000 and a cake at 3000 make 5000.
class ParkedSaleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    add_staff("staff-1", "Amina");
    add_staff("manager-1", "Otieno");
    add_item("tea", 2000);
    add_item("cake", 3000);
    cashier = rig.session();
  }

  void add_staff(const std::string& uuid, const std::string& name) {
    auto conn = rig.connection();
    testing_support::store_staff(conn, testing_support::staff_row(uuid, name));
  }
  // The uuid doubles as the name and is pasted into the SQL between quotes, so it must not contain
  // a single quote. Items are active and not age restricted, which is why a recalled cart reports
  // no age-restricted lines.
  void add_item(const std::string& uuid, std::int64_t price_cents) {
    rig.exec("INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tracks_stock, "
             "counts_as_visit, is_active, is_custom, search_text, age_restricted, updated_seq) "
             "VALUES ('" + uuid + "', 'product', '" + uuid + "', " + std::to_string(price_cents) +
             ", 'fixed', 0, 0, 1, 0, '', 0, 1)");
  }
  // One piece of a catalogue item, with no price override, so the line is priced from the
  // catalogue and follows later price changes.
  static CartLine line(std::string line_uuid, std::string item_uuid) {
    CartLine l;
    l.line_uuid = std::move(line_uuid);
    l.item.source = CartLineItem::Catalogue{std::move(item_uuid), std::nullopt, std::nullopt};
    l.quantity = pricing::ONE_PIECE;
    return l;
  }
  std::string count(const std::string& table) { return rig.row("SELECT count(*) FROM " + table); }

  Json session() const { return cashier; }

  // Goes through the cart's own conversion, so the tests send the same JSON shape the cart type
  // writes.
  static Json cart_of(std::vector<CartLine> lines) {
    Cart cart;
    cart.lines = std::move(lines);
    return cart.to_value();
  }

  // A null owner leaves the key out altogether instead of sending null. That is how the case of an
  // absent owner is reached.
  std::string park(const Json& cart, const std::string& label, Json owner = nullptr) {
    Json args{{"session", session()}, {"cart", cart}, {"label", label}};
    if (!owner.is_null()) args["ownerStaffUuid"] = owner;
    return rig.call("park_sale", args);
  }
  // The uuid of a sale parked as asked.
  std::string parked(const Json& cart, const std::string& label = "Table 4") {
    // A refusal fails the test here but still returns an empty uuid, so the caller carries on
    // without trying to parse error text as a uuid.
    const std::string answer = park(cart, label);
    EXPECT_TRUE(answer.starts_with("ok \"")) << answer;
    return answer.starts_with("ok \"") ? Json::parse(answer.substr(3)).get<std::string>() : "";
  }
  // A failed listing is reported by the expectation before the empty array is returned, so a later
  // comparison with an empty list cannot hide it.
  Json listed() {
    const std::string answer = rig.call("parked_sales");
    EXPECT_TRUE(answer.starts_with("ok [")) << answer;
    return answer.starts_with("ok [") ? Json::parse(answer.substr(3)) : Json::array();
  }
  std::string recall(const std::string& id) { return rig.call("recall_sale", {{"id", id}}); }
  // For refusals that are objects with a code. Calling value() on a JSON string throws, so
  // argument refusals are compared as whole text instead. An answer that is no error comes back in
  // brackets, which makes the mismatch readable.
  static std::string error_code(const std::string& answer) {
    return answer.starts_with("error ") ? Json::parse(answer.substr(6)).value("code", "") : "(answered " + answer + ")";
  }

  testing_support::CommandRig rig;
  Json cashier;
};

TEST_F(ParkedSaleCommands, ParkedSaleIsListedWithItsOwnerAndTotal) {
  // The label is 70 characters long so that the cut to 60 shows in the list; parking shortens an
  // overlong label and does not refuse it.
  const std::string uuid = parked(cart_of({line("l-tea", "tea"), line("l-cake", "cake")}), std::string(70, 'a'));
  EXPECT_EQ(uuid.size(), 36u);
  const std::string answer = rig.call("parked_sales");
  // The ordered variant keeps the keys as they were sent. Plain Json sorts them, and the check of
  // their order would then fail.
  const auto list = nlohmann::ordered_json::parse(answer.substr(3));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(testing_support::keys_of(list[0]),
            (std::vector<std::string>{"id", "label", "staff_uuid", "staff_name", "line_count", "total_cents",
                                      "created_at", "before_business_day"}));
  EXPECT_EQ(list[0]["id"], uuid);
  EXPECT_EQ(list[0]["label"], std::string(60, 'a'));
  EXPECT_EQ(list[0]["staff_uuid"], "staff-1");
  EXPECT_EQ(list[0]["staff_name"], "Amina");
  EXPECT_EQ(list[0]["line_count"], 2);
  EXPECT_EQ(list[0]["total_cents"], 5000);
}

// The owner is looked up among the staff on the till. When none is given the sale belongs to the
// cashier of the session, and an unknown uuid parks nothing.
TEST_F(ParkedSaleCommands, OwnerMustBeOnTheTill) {
  const struct {
    const char* name;
    Json owner;
    std::string answer_code;  // "" when parked
    const char* listed_owner;
  } cases[] = {
      {"absent owner is the cashier", nullptr, "", "Amina"},
      {"a manager on the till", "manager-1", "", "Otieno"},
      {"nobody of that uuid", "nobody", "unknown_staff", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the sale parked by the case before, since the cases expect exactly one sale or none
    // at all.
    rig.exec("DELETE FROM parked_sales");
    const std::string answer = park(cart_of({line("l-tea", "tea")}), "x", c.owner);
    if (c.answer_code.empty()) {
      EXPECT_TRUE(answer.starts_with("ok \"")) << answer;
      const Json list = listed();
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0]["staff_name"], c.listed_owner);
    } else {
      EXPECT_EQ(error_code(answer), c.answer_code);
      EXPECT_EQ(listed(), Json::array());
    }
  }
}

// Parking also drops the kept sale in progress. Otherwise the same cart could be restored as the
// open sale and recalled from the list as well.
TEST_F(ParkedSaleCommands, ParkingTakesTheOpenSaleAway) {
  ASSERT_EQ(rig.call("save_open_sale", {{"session", session()}, {"sale", {{"note", "x"}}}}), "ok null");
  parked(cart_of({line("l-tea", "tea")}));
  EXPECT_EQ(rig.call("open_sale"), "ok null");
}

// Recall hands the sale over once and removes it, so a second recall of the same uuid finds
// nothing.
TEST_F(ParkedSaleCommands, RecalledSaleIsGoneAfterwards) {
  const std::string uuid = parked(cart_of({line("l-tea", "tea")}));
  const std::string first = recall(uuid);
  ASSERT_TRUE(first.starts_with("ok {")) << first;
  EXPECT_EQ(listed(), Json::array());
  const std::string second = recall(uuid);
  EXPECT_EQ(error_code(second), "parked_sale_not_found");
  EXPECT_EQ(Json::parse(second.substr(6))["message"], "suspended sale not found");
}

TEST_F(ParkedSaleCommands, RecallReportsPriceChangesAndItemsNoLongerSold) {
  // A custom line has no catalogue item behind it and carries its own price of 700. It should
  // therefore appear neither among the changed prices nor among the items no longer sold.
  CartLine custom;
  custom.line_uuid = "l-custom";
  custom.item.source = CartLineItem::Custom{"Repair", std::nullopt};
  custom.quantity = pricing::ONE_PIECE;
  custom.unit_price_override_cents = 700;
  const Json cart = cart_of({line("l-tea", "tea"), line("l-cake", "cake"), custom});
  const std::string uuid = parked(cart);
  // Both changes come after parking, because recall compares the catalogue as it is now with how
  // it stood when the sale was parked.
  rig.exec("UPDATE catalogue_items SET price_cents = 2500 WHERE uuid = 'tea'");
  rig.exec("UPDATE catalogue_items SET is_active = 0 WHERE uuid = 'cake'");

  const Json list = listed();
  ASSERT_EQ(list.size(), 1u);
  // One line that can no longer be sold makes the whole total null. The list does not fall back on
  // the remaining lines, which would give 2500 + 700 = 3200.
  EXPECT_EQ(list[0]["total_cents"], nullptr);

  const std::string answer = recall(uuid);
  ASSERT_TRUE(answer.starts_with("ok {")) << answer;
  const auto recalled = nlohmann::ordered_json::parse(answer.substr(3));
  EXPECT_EQ(testing_support::keys_of(recalled),
            (std::vector<std::string>{"cart", "lines_no_longer_sold", "lines_price_changed",
                                      "catalogue_changed_since_parked", "lines_age_restricted"}));
  // The lines come back as parked, including the cake that is no longer sold; the changes are
  // reported beside the cart and not applied to it.
  Json want_cart = cart;
  want_cart["catalogue_seq"] = 0;  // the catalogue version when parked
  // Dumping and parsing again turns the ordered value into plain Json, so the carts are compared
  // by content and not by key order.
  EXPECT_EQ(Json::parse(recalled["cart"].dump()), want_cart);
  EXPECT_EQ(recalled["lines_no_longer_sold"], Json::array({1}));
  EXPECT_EQ(recalled["lines_price_changed"], Json::array({0}));
  EXPECT_EQ(recalled["lines_age_restricted"], Json::array());
}

// "Etc/GMT-3" is three hours ahead of UTC: the zone whose clock now shows the hour wanted.
std::pair<std::string, std::int64_t> zone_showing_hour(int hour, std::int64_t now_ms) {
  const int utc_hour = static_cast<int>(now_ms % kDay / kHour);
  // C++ keeps the sign of a negative remainder, so 24 is added before the second modulo. To show 7
  // when UTC is at 20, -13 becomes 11, giving "Etc/GMT-11".
  int offset = ((hour - utc_hour) % 24 + 24) % 24;
  // The zones ahead of UTC end at 14 hours, so larger offsets are taken from the other side of the
  // day. To show 5 when UTC is at 12, the offset 17 becomes -7, giving "Etc/GMT+7".
  if (offset > 14) offset -= 24;
  const std::string name = offset == 0  ? "Etc/GMT"
                           : offset > 0 ? "Etc/GMT-" + std::to_string(offset)
                                        : "Etc/GMT+" + std::to_string(-offset);
  // The returned offset is added to UTC to get local time, so its sign is the opposite of the one
  // in the zone's name.
  return {name, offset * kHour};
}

// With days starting at 06:00, a sale parked at 20:00 yesterday belongs to the previous business
// day once it is 7 o'clock. At 5 o'clock yesterday's business day is still running, so the same
// sale is not yet before it.
TEST_F(ParkedSaleCommands, SaleParkedLastEveningIsBeforeTheBusinessDayOnlyOnceItStarted) {
  const struct {
    int local_hour_now;
    bool before_business_day;
  } cases[] = {{7, true}, {5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_hour_now);
    const std::int64_t now = time_util::now_ms();
    const auto [zone, offset] = zone_showing_hour(c.local_hour_now, now);
    rig.exec("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', "
           "'{\"timezone\": \"" + zone + "\", \"business_day_starts_at\": \"06:00\"}', 1)");
    const std::int64_t local_now = now + offset;
    // Works in local time and then goes back to UTC: drop the time of day to reach local midnight,
    // take off 4 hours for 20:00 the evening before, then take off the offset. Three hours ahead
    // of UTC, that is 17:00 UTC.
    const std::int64_t yesterday_eight_pm = local_now - local_now % kDay - 4 * kHour - offset;
    rig.exec("DELETE FROM parked_sales");
    // Written straight to the table because the command would stamp the present time, and the test
    // needs a sale from the evening before.
    rig.exec("INSERT INTO parked_sales (uuid, label, cart, staff_uuid, shift_uuid, catalogue_seq, created_at) "
           "VALUES ('p-1', 'L', '{\"lines\": []}', 'staff-1', NULL, 0, " + std::to_string(yesterday_eight_pm) + ")");
    const Json list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["before_business_day"], c.before_business_day) << zone;
  }
}

TEST_F(ParkedSaleCommands, DiscardingIsAuditedForTheBackOffice) {
  const std::string uuid = parked(cart_of({line("l-tea", "tea"), line("l-cake", "cake")}), "Table 4");
  // The spaces around the reason are deliberate: the audit must hold it trimmed, as "customer
  // left".
  const Json args{{"session", session()}, {"id", uuid}, {"reason", "  customer left "}};
  EXPECT_EQ(rig.call("discard_parked_sale", args), "ok null");
  EXPECT_EQ(listed(), Json::array());
  EXPECT_EQ(rig.row("SELECT action, staff_uuid, subject_uuid FROM audit_log"),
            "parked_sale_discarded|staff-1|" + uuid);
  const Json detail = Json::parse(rig.row("SELECT detail FROM audit_log"));
  EXPECT_EQ(detail["reason"], "customer left");
  EXPECT_EQ(detail["lines"], 2);
  EXPECT_EQ(rig.row("SELECT kind, actor_staff_uuid FROM outbox"), "device.audit|staff-1");
  // The queued event must carry the same detail as the local audit row, so the two records cannot
  // tell different stories.
  EXPECT_EQ(Json::parse(rig.row("SELECT payload FROM outbox"))["detail"], detail);

  // Discarding the same sale again is refused and queues nothing more. The count of 1 also shows
  // that parking itself put nothing in the outbox.
  EXPECT_EQ(error_code(rig.call("discard_parked_sale", args)), "parked_sale_not_found");
  EXPECT_EQ(count("outbox"), "1");
}

TEST_F(ParkedSaleCommands, UnreadableArgumentsAreRefused) {
  const Json cart = cart_of({line("l-tea", "tea")});
  // A key that is missing and a key that is null are refused in different words, as the label and
  // the recall id show. The cart case is an object without lines, so a refusal can also come from
  // a field inside an argument.
  const struct {
    const char* command;
    Json args;
    const char* key;
    const char* reason;
  } cases[] = {
      {"park_sale", {{"session", session()}, {"cart", cart}}, "label",
       "command park_sale missing required key label"},
      {"park_sale", {{"session", session()}, {"cart", {{"sale_discount_cents", 0}}}, {"label", "x"}}, "cart",
       "missing field `lines`"},
      {"park_sale", {{"session", session()}, {"cart", cart}, {"label", "x"}, {"ownerStaffUuid", 7}},
       "ownerStaffUuid", "invalid type: integer `7`, expected a string"},
      {"recall_sale", {{"id", nullptr}}, "id", "invalid type: null, expected a string"},
      {"discard_parked_sale", {{"session", session()}, {"id", "p-1"}}, "reason",
       "command discard_parked_sale missing required key reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    EXPECT_EQ(rig.call(c.command, c.args), argument_refusal(c.command, c.key, c.reason));
  }
  // Several of these calls carry a good session and a good cart, yet one bad argument is enough to
  // park nothing.
  EXPECT_EQ(listed(), Json::array());
}

}  // namespace
}  // namespace parked_sale_commands_test
