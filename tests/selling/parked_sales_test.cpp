/*
 * Covers what becomes of a parked sale, and the record kept when a cart is cleared. Listing
 * changes nothing; recalling returns the cart and deletes its row without an audit entry;
 * discarding deletes the row and records who did it and why. Recall also compares the cart with
 * the present catalogue and reports lines by their position. Tests can write a row directly
 * through store, and so hold texts that do not read as a cart. Clearing a cart is audited once it
 * has been open ten minutes, and may then need a manager's approval.
 */
#include "selling/parked_sales.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pricing/local_time.hpp"
#include "selling/park_sale.hpp"
#include "tests/selling/parking_fixture.hpp"

namespace parked_sales_test {
namespace {

using Indexes = std::vector<std::uint64_t>;

class ParkedSales : public testing_support::ParkingTill {
 protected:
  void SetUp() override {
    ParkingTill::SetUp();
    add_item({.uuid = "tea", .price_cents = 2000});
    add_item({.uuid = "cake", .price_cents = 3000});
  }

  // A parked_sales row written as it stands.
  void store(const std::string& uuid, const std::string& cart_text, std::int64_t created_at,
             const std::string& staff_uuid = "staff-1", std::int64_t catalogue_seq = 1,
             const std::string& label = "L") {
    auto conn = t.connection();
    // Goes around park_sale, so the cart may be broken text, the owner may have no staff row, and
    // the time and catalogue version can be chosen freely. No shift is stored.
    auto stored = conn.execute(
        "INSERT INTO parked_sales (uuid, label, cart, staff_uuid, shift_uuid, catalogue_seq, created_at) "
        "VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)",
        uuid, label, cart_text, staff_uuid, catalogue_seq, created_at);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  static std::string cart_text(const std::vector<CartLine>& lines,
                               std::optional<nlohmann::json> unit_prices = std::nullopt) {
    Cart cart;
    cart.lines = lines;
    nlohmann::json value = cart.to_value();
    // Without unit_prices the key is absent, which is one of the cases recall has to accept.
    if (unit_prices) value["parked_unit_prices"] = *unit_prices;
    return value.dump();
  }

  void set_tenant_settings(const std::string& json_text) {
    auto conn = t.connection();
    // Replaces the stored settings as a whole: a key left out of json_text is gone, not kept.
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) "
                             "VALUES ('tenant_settings', ?1, 1)",
                             json_text)
                    .has_value());
  }

  selling::RecalledSale recall(const std::string& id) {
    // Recalling takes the row away, so a second call for the same id fails. On a failure this
    // returns an empty RecalledSale and the test goes on.
    auto got = selling::recall_sale(*t.till, id);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    return got ? *got : selling::RecalledSale{};
  }
};

TEST_F(ParkedSales, ListsEachParkedSaleOldestFirst) {
  // Stored out of order, so that the result shows the sorting by created_at.
  store("p-late", cart_text({line("a", "tea"), line("b", "cake")}), 3000, "manager-1", 1, "Later");
  store("p-gone", cart_text({line("a", "deleted"), line("b", "deleted-too")}), 2000, "staff-gone");
  store("p-bad", "not json", 1000);
  store("p-odd", R"({"lines": {"a": 1}})", 1500);

  auto list = selling::parked_sales(*t.till);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  // A cart that cannot be read is still listed, with no lines and no total. Tea at 2000 and cake
  // at 3000 give 5000, but where the items are gone the total is empty, not zero. An owner without
  // a staff row gets an empty name. These times lie seconds after the start of 1970, so the last
  // field is true throughout.
  const std::vector<selling::ParkedSaleSummary> want{
      {"p-bad", "L", "staff-1", "Wanjiru", 0, std::nullopt, 1000, true},
      {"p-odd", "L", "staff-1", "Wanjiru", 0, std::nullopt, 1500, true},
      {"p-gone", "L", "staff-gone", "", 2, std::nullopt, 2000, true},
      {"p-late", "Later", "manager-1", "Otieno", 2, 5000, 3000, true},
  };
  EXPECT_EQ(*list, want);
  EXPECT_EQ(count("parked_sales"), "4");
}

TEST_F(ParkedSales, SaleFromBeforeTheBusinessDayStartIsFlagged) {
  set_tenant_settings(R"({"timezone": "Africa/Nairobi", "business_day_starts_at": "04:00"})");
  // 23:30 in Nairobi (UTC+3) on 2026-03-04 is 20:30 UTC.
  const std::int64_t parked_at = 1'772'656'200'000;  // 2026-03-04T20:30:00Z
  store("p-1", cart_text({}), parked_at);

  // The business day runs from 04:00 to 04:00. Parked at 23:30, the sale is 150 minutes old at
  // 02:00 and still belongs to the running day. At 270 minutes it is 04:00, and the new day begins
  // at that very moment, not after it.
  const struct {
    const char* label;
    std::int64_t now_ms;
    bool before;
  } cases[] = {
      {"02:00 the next night", parked_at + 150 * 60'000, false},
      {"04:00 exactly", parked_at + 270 * 60'000, true},
      {"after 04:00", parked_at + 300 * 60'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto list = selling::parked_sales_at(*t.till, pricing::instant_from_ms(c.now_ms));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().before_business_day, c.before);
  }
}

TEST_F(ParkedSales, SummaryJsonKeepsFieldOrder) {
  const selling::ParkedSaleSummary summary{"p-1", "Table 4", "staff-1", "Wanjiru", 2, std::nullopt, 1000, false};
  // Compared as text because parsing would lose the field order. A missing total is written as
  // null, not left out.
  EXPECT_EQ(summary.to_json_text(),
            R"({"id":"p-1","label":"Table 4","staff_uuid":"staff-1","staff_name":"Wanjiru","line_count":2,)"
            R"("total_cents":null,"created_at":1000,"before_business_day":false})");
}

TEST_F(ParkedSales, DiscardDeletesAndAuditsWithTheTrimmedReason) {
  store("p-1", cart_text({line("a", "tea"), line("b", "cake")}), 1234, "manager-1", 1, "Table 4");
  // The reason is nothing but white space, so it is stored as an empty text; it does not stop the
  // discard.
  ASSERT_TRUE(selling::discard_parked_sale(*t.till, cashier, "p-1", " \t ").has_value());

  EXPECT_EQ(count("parked_sales"), "0");
  EXPECT_EQ(t.row("SELECT action, staff_uuid, approved_by_staff_uuid, subject_uuid FROM audit_log"),
            "parked_sale_discarded|staff-1|NULL|p-1");
  const auto detail = nlohmann::json::parse(t.row("SELECT detail FROM audit_log"));
  // parked_by names the owner of the sale, manager-1, while staff_uuid in the audit row is the
  // cashier who discarded it.
  EXPECT_EQ(detail, (nlohmann::json{{"label", "Table 4"}, {"lines", 2}, {"parked_at", 1234},
                                    {"parked_by", "manager-1"}, {"reason", ""}}));
  EXPECT_EQ(t.row("SELECT kind, actor_staff_uuid FROM outbox"), "device.audit|staff-1");
  // The outbox entry must carry the same detail as the local log.
  const auto payload = nlohmann::json::parse(t.row("SELECT payload FROM outbox"));
  EXPECT_EQ(payload["detail"], detail);

  // The row is gone, so a second discard is refused and must not add another audit entry.
  auto again = selling::discard_parked_sale(*t.till, cashier, "p-1", "twice");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), "parked_sale_not_found");
  EXPECT_EQ(again.error().message(), "suspended sale not found");
  EXPECT_EQ(count("audit_log"), "1");
}

TEST_F(ParkedSales, DiscardNeedsALiveSession) {
  store("p-1", cart_text({}), 1);
  auth::Session stranger = cashier;
  // The till does not know this session uuid, and the parked row must survive the refusal.
  stranger.session_uuid = "sess-unknown";
  auto refused = selling::discard_parked_sale(*t.till, stranger, "p-1", "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "session_expired");
  EXPECT_EQ(count("parked_sales"), "1");
}

TEST_F(ParkedSales, RecallReportsWhatChangedSinceParking) {
  add_item({.uuid = "wine", .price_cents = 12000, .age_restricted = true});
  add_item({.uuid = "old-gin", .is_active = false, .age_restricted = true});
  add_item({.uuid = "shirt", .price_cents = 1500});
  // The shirt itself stays on sale; its red variant is inactive and its blue one active.
  t.exec("INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, price_cents, is_active, updated_seq) "
         "VALUES ('shirt-red', 'shirt', 'Red', '{}', 1500, 0, 1), ('shirt-blue', 'shirt', 'Blue', '{}', 1500, 1, 1)");
  CartLine red = line("l-red", "shirt");
  red.item.source = CartLineItem::Catalogue{"shirt", "shirt-red", std::nullopt};
  CartLine blue = line("l-blue", "shirt");
  blue.item.source = CartLineItem::Catalogue{"shirt", "shirt-blue", std::nullopt};
  CartLine custom;
  custom.line_uuid = "l-custom";
  custom.item.source = CartLineItem::Custom{"Repair", std::nullopt};
  custom.quantity = pricing::ONE_PIECE;
  custom.unit_price_override_cents = 700;

  // Recall reports positions in this list: tea 0, wine 1, gin 2, red shirt 3, blue shirt 4, custom
  // 5, cake 6, deleted 7.
  const std::vector<CartLine> lines{line("l-tea", "tea"),  line("l-wine", "wine"), line("l-gin", "old-gin"),
                                    red,                     blue,                   custom,
                                    line("l-new", "cake"),   line("l-gone", "deleted")};
  store("p-1", cart_text(lines, nlohmann::json{{"l-tea", 2000}, {"l-wine", 10000}, {"l-gin", 1000}}), 1, "staff-1",
        1);

  const selling::RecalledSale got = recall("p-1");
  EXPECT_EQ(got.cart.lines, lines);
  // Wine was parked at 10000 and now costs 12000. Lines without a parked price, such as the shirts
  // and the cake, are not reported.
  EXPECT_EQ(got.lines_price_changed, Indexes{1});
  // Three ways to be no longer sold: an inactive item (2), an inactive variant of an active item
  // (3) and an item with no row (7). The custom line has no catalogue item and appears in none of
  // the lists.
  EXPECT_EQ(got.lines_no_longer_sold, (Indexes{2, 3, 7}));
  // The gin is listed here although it is no longer sold; one line can be in several lists.
  EXPECT_EQ(got.lines_age_restricted, (Indexes{1, 2}));
  EXPECT_FALSE(got.catalogue_changed_since_parked);
  EXPECT_EQ(count("parked_sales"), "0");
  EXPECT_EQ(count("audit_log"), "0");
}

TEST_F(ParkedSales, RecallSeesTheCatalogueVersionGrow) {
  store("p-1", cart_text({line("l-tea", "tea")}, nlohmann::json{{"l-tea", 2000}}), 1, "staff-1", 1);
  store("p-2", cart_text({line("l-tea", "tea")}, nlohmann::json{{"l-tea", 2000}}), 1, "staff-1", 5);
  // The new item raises the catalogue version to 5, which is above the 1 that p-1 was parked at
  // but equal to that of p-2. The flag does not depend on prices: the tea still costs 2000.
  add_item({.uuid = "new", .updated_seq = 5});
  const selling::RecalledSale older = recall("p-1");
  EXPECT_TRUE(older.catalogue_changed_since_parked);
  EXPECT_TRUE(older.lines_price_changed.empty());
  EXPECT_FALSE(recall("p-2").catalogue_changed_since_parked);
}

TEST_F(ParkedSales, RecallIgnoresUnreadableParkedPrices) {
  const struct {
    const char* label;
    std::optional<nlohmann::json> prices;
  } cases[] = {
      {"no parked prices", std::nullopt},
      {"not an object", nlohmann::json::array({1})},
      {"one value a text", nlohmann::json{{"l-tea", 1000}, {"l-cake", "1000"}}},
      {"one value a fraction", nlohmann::json{{"l-tea", 1000}, {"l-cake", 10.5}}},
      {"one value too large", nlohmann::json{{"l-tea", 1000}, {"l-cake", 9223372036854775808ULL}}},
      {"one value too large as a fraction", nlohmann::json{{"l-tea", 1000}, {"l-cake", 1e19}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same id can be stored in every round, since recall deletes the row.
    store("p-1", cart_text({line("l-tea", "tea"), line("l-cake", "cake")}, c.prices), 1);
    EXPECT_TRUE(recall("p-1").lines_price_changed.empty());
  }

  // A whole number written with a zero fraction still counts.
  store("p-1", cart_text({line("l-tea", "tea"), line("l-cake", "cake")}, nlohmann::json{{"l-tea", 1000.0}}), 1);
  // 1000.0 is read as 1000, which differs from 2000. The cake has no parked price, and a missing
  // entry does not spoil the others.
  EXPECT_EQ(recall("p-1").lines_price_changed, Indexes{0});
}

TEST_F(ParkedSales, RecallFailuresLeaveTheSaleParked) {
  // A stored cart that does not read is the stored data's failure, not the disk's.
  for (const char* stored : {"not json", "[1, 2]"}) {
    SCOPED_TRACE(stored);
    // One text is not JSON; the other is JSON, but an array and no cart. Both must leave the row
    // in place, or the sale would be lost with the failed recall.
    store("p-bad", stored, 1);
    auto unreadable = selling::recall_sale(*t.till, "p-bad");
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().code(), "stored_data_invalid");
    EXPECT_EQ(count("parked_sales"), "1");
    // The row is still there, so it has to go before the next text is stored under the same id.
    t.exec("DELETE FROM parked_sales");
  }

  store("p-1", cart_text({}), 1);
  recall("p-1");
  auto twice = selling::recall_sale(*t.till, "p-1");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().code(), "parked_sale_not_found");
}

TEST_F(ParkedSales, ParkedThenRecalledCartComesBackAsParked) {
  Cart cart;
  cart.lines = {line("l-tea", "tea")};
  cart.customer_uuid = std::nullopt;
  cart.catalogue_seq = 9;
  auto parked = selling::park_sale(*t.till, cashier, cart, "Table 4", std::nullopt);
  ASSERT_TRUE(parked.has_value()) << parked.error().message();
  add_item({.uuid = "tea", .price_cents = 2500});

  const selling::RecalledSale got = recall(*parked);
  // The parked prices belong to the stored text alone: the recalled cart equals the original and
  // does not carry them.
  EXPECT_EQ(got.cart, cart);
  EXPECT_EQ(got.lines_price_changed, Indexes{0});
  const auto json = nlohmann::json::parse(got.to_json_text());
  EXPECT_EQ(json["cart"], cart.to_value());
  // Looks at the raw text, because the parsed object no longer shows that the cart is written
  // first.
  EXPECT_EQ(got.to_json_text().find(R"({"cart":)"), 0u);
  EXPECT_NE(got.to_json_text().find(R"("lines_no_longer_sold":[],"lines_price_changed":[0],)"
                                    R"("catalogue_changed_since_parked":false,"lines_age_restricted":[]})"),
            std::string::npos)
      << got.to_json_text();
}

TEST_F(ParkedSales, WaitingMigrationStillListsButRefusesChanges) {
  store("p-1", cart_text({}), 1);
  // Raised after the row is stored. From here on listing still works, but the three calls that
  // change data are refused.
  auto device = t.till->opened();
  ASSERT_TRUE(device.has_value());
  (*device)->migration_pending = true;

  auto list = selling::parked_sales(*t.till);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1u);
  // Generic because the results do not all hold the same type of value. A call that wrongly goes
  // through shows up as "ok" in the comparison.
  const auto code_of = [](const auto& result) { return result ? std::string("ok") : result.error().code(); };
  const std::string refusals[] = {
      code_of(selling::recall_sale(*t.till, "p-1")),
      code_of(selling::discard_parked_sale(*t.till, cashier, "p-1", "")),
      code_of(selling::record_cart_cleared(*t.till, cashier, 0, 1, 100, std::nullopt)),
  };
  for (const std::string& code : refusals) EXPECT_EQ(code, "migration_pending");
  EXPECT_EQ(count("parked_sales"), "1");
}

// Reuses the parking till and its helpers with a fixed present time, so that the age of a cart is
// exact to the millisecond.
class CartCleared : public ParkedSales {
 protected:
  static constexpr std::int64_t kNow = 1'772'656'200'000;

  std::expected<void, errors::PosError> clear(std::int64_t open_ms,
                                              const std::optional<auth::Approval>& approval = std::nullopt) {
    // Clears a cart of three lines worth 4500. The call takes the opening time, not the duration;
    // a negative open_ms puts that time after kNow.
    return selling::record_cart_cleared_at(*t.till, cashier, kNow - open_ms, 3, 4500, approval, kNow);
  }
};

TEST_F(CartCleared, OnlyCartsOpenTenMinutesOrMoreAreAudited) {
  const struct {
    const char* label;
    std::int64_t open_ms;
    std::optional<std::int64_t> minutes;  // none: nothing recorded
  } cases[] = {
      {"one millisecond short", 599'999, std::nullopt},
      {"ten minutes", 600'000, 10},
      {"started in the future", -5'000, std::nullopt},
      {"a long hour", 3'659'999, 60},
  };
  // Minutes are rounded down: 3659999 ms is 60.99 minutes and is recorded as 60. The limit itself
  // counts, so 600000 ms is audited and 599999 ms is not. A start in the future gives a negative
  // age, which records nothing and is no error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The checks below read the tables as holding one row at most, so the rows of the case before
    // must go.
    t.exec("DELETE FROM audit_log; DELETE FROM outbox");
    ASSERT_TRUE(clear(c.open_ms).has_value());
    if (!c.minutes) {
      EXPECT_EQ(count("audit_log"), "0");
      EXPECT_EQ(count("outbox"), "0");
      continue;
    }
    EXPECT_EQ(t.row("SELECT action, staff_uuid, approved_by_staff_uuid, subject_uuid FROM audit_log"),
              "cart_cleared|staff-1|NULL|NULL");
    const auto detail = nlohmann::json::parse(t.row("SELECT detail FROM audit_log"));
    EXPECT_EQ(detail, (nlohmann::json{{"lines", 3}, {"open_minutes", *c.minutes}, {"total_cents", 4500}}));
    EXPECT_EQ(t.row("SELECT kind FROM outbox"), "device.audit");
    EXPECT_EQ(nlohmann::json::parse(t.row("SELECT payload FROM outbox"))["detail"], detail);
  }
}

TEST_F(CartCleared, ApprovalAskedForOnlyWhenTheBusinessWantsIt) {
  set_tenant_settings(R"({"pos": {"clear_cart_needs_approval": true}})");

  // About eleven and a half minutes, so the cart is old enough to be audited and the setting
  // applies. The refusal must leave no entry in the log.
  auto refused = clear(700'000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");
  EXPECT_EQ(count("audit_log"), "0");

  // A short-lived cart needs no approval.
  EXPECT_TRUE(clear(1'000).has_value());

  // this-> is needed because the new variable already hides the member function of the same name
  // inside its own initialiser.
  const auth::Approval approval = this->approval(Permission::PointsVoid);
  ASSERT_TRUE(clear(700'000, approval).has_value());
  EXPECT_EQ(t.row("SELECT approved_by_staff_uuid FROM audit_log WHERE action = 'cart_cleared'"), "manager-1");
  // No sale is involved that could be named, so used_for holds the action.
  EXPECT_EQ(t.row("SELECT approval_uuid, used_for FROM used_approvals"), "appr-1|cart_cleared");
  EXPECT_FALSE(approval_open("appr-1"));

  // The same approval is passed again. It has been spent on the call before, so it no longer
  // counts, although the cart and the permission are the same.
  auto reused = clear(700'000, approval);
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().code(), "approval_invalid");
}

TEST_F(CartCleared, WithoutTheSettingAnApprovalIsNeitherUsedNorSpent) {
  const auth::Approval approval = this->approval(Permission::PointsVoid);
  ASSERT_TRUE(clear(700'000, approval).has_value());
  // An approval that nobody asked for is ignored: the manager is not named in the log, and the
  // approval stays open.
  EXPECT_EQ(t.row("SELECT approved_by_staff_uuid FROM audit_log"), "NULL");
  EXPECT_EQ(count("used_approvals"), "0");
  EXPECT_TRUE(approval_open("appr-1"));
}

}  // namespace
}  // namespace parked_sales_test
