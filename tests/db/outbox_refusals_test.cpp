#include "db/outbox_refusals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/rows.hpp"
#include "tests/support/unsent_work_fixture.hpp"

namespace {

namespace ob = repo::outbox;

constexpr std::string_view BILL = "sale-b";

using OutboxUnsentForSale = testing_support::UnsentWorkTest;

TEST_F(OutboxUnsentForSale, CountsTheBillsChangesTheBackOfficeHasNotTaken) {
  struct Case {
    const char* what;
    const char* kind;
    const char* payload;
    const char* status;
    std::optional<std::string_view> code;
    std::optional<std::string_view> superseded_by;
    bool deferred;
    std::int64_t counted;              // leave_out_reprints clear
    std::int64_t counted_no_reprints;  // leave_out_reprints set
  };
  const std::optional<std::string_view> none;
  const Case cases[] = {
      {"pending", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 1, 1},
      {"sending", "tab.paid", R"({"sale_uuid":"sale-b"})", "sending", none, none, false, 1, 1},
      {"held for a dependency", "tab.lines_sent", R"({"sale_uuid":"sale-b"})", "held", "waiting_for_dependency", none,
       false, 1, 1},
      {"held for another reason", "tab.lines_sent", R"({"sale_uuid":"sale-b"})", "held", "server_error", none, false, 0,
       0},
      {"refused", "tab.voided", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", none, false, 0, 0},
      {"applied", "tab.voided", R"({"sale_uuid":"sale-b"})", "applied", none, none, false, 0, 0},
      {"duplicate", "tab.voided", R"({"sale_uuid":"sale-b"})", "duplicate", none, none, false, 0, 0},
      {"superseded", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "pending", none, "m-next", false, 0, 0},
      {"reprint", "tab.ticket_reprinted", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 1, 0},
      {"birthday grant", "birthday_grant.redeemed", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 1, 1},
      {"other kind", "reservation.seated", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 0, 0},
      {"merged from the bill", "tab.merged", R"({"sale_uuid":"sale-a","from_sale_uuid":"sale-b"})", "pending", none,
       none, false, 1, 1},
      {"opened", "tab.opened", R"({"uuid":"sale-b"})", "pending", none, none, false, 1, 1},
      {"uuid of another kind", "tab.split", R"({"uuid":"sale-b"})", "pending", none, none, false, 0, 0},
      {"another bill", "tab.lines_added", R"({"sale_uuid":"sale-a"})", "pending", none, none, false, 0, 0},
      {"payload not JSON", "tab.lines_added", "{sale_uuid: sale-b", "pending", none, none, false, 0, 0},
      {"payload not an object", "tab.lines_added", R"(["sale-b"])", "pending", none, none, false, 0, 0},
      {"deferred", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "", none, none, true, 1, 1},
      {"deferred reprint", "tab.ticket_reprinted", R"({"sale_uuid":"sale-b"})", "", none, none, true, 1, 0},
      {"deferred other kind", "waitlist.seated", R"({"sale_uuid":"sale-b"})", "", none, none, true, 0, 0},
      {"deferred not JSON", "tab.opened", "not json", "", none, none, true, 0, 0},
  };
  for (const auto& c : cases) {
    clear();
    if (c.deferred)
      defer("m-1", c.kind, "entity-1", c.payload);
    else
      queue("m-1", c.kind, "entity-1", c.payload, c.status, c.code, c.superseded_by);
    auto all = ob::count_unsent_for_sale(conn, BILL, false);
    auto no_reprints = ob::count_unsent_for_sale(conn, BILL, true);
    ASSERT_TRUE(all.has_value() && no_reprints.has_value()) << c.what;
    EXPECT_EQ(*all, c.counted) << c.what;
    EXPECT_EQ(*no_reprints, c.counted_no_reprints) << c.what;
  }
}

TEST_F(OutboxUnsentForSale, AddsTheOutboxAndTheDeferredRows) {
  queue("m-1", "tab.opened", "sale-b", R"({"uuid":"sale-b"})");
  queue("m-2", "tab.lines_added", "sale-b", R"({"sale_uuid":"sale-b"})", "sending");
  queue("m-3", "tab.ticket_reprinted", "sale-b", R"({"sale_uuid":"sale-b"})");
  defer("d-1", "tab.lines_sent", "sale-b", R"({"sale_uuid":"sale-b"})");
  auto n = ob::count_unsent_for_sale(conn, BILL, false);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4);
  EXPECT_EQ(ob::count_unsent_for_sale(conn, "sale-unknown", false).value_or(-1), 0);
}

class OutboxDismiss : public testing_support::UnsentWorkTest {
 protected:
  std::optional<std::string> superseded_by(std::string_view uuid) {
    auto r = repo::query_one_row(
        conn, "SELECT superseded_by FROM outbox WHERE mutation_uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, uuid);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r.value_or(std::nullopt).value_or(std::nullopt);
  }
};

TEST_F(OutboxDismiss, MarksACurrentRefusalAsDealtWithOnce) {
  queue("m-1", "tab.voided", "sale-b", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict");
  queue("m-2", "tab.voided", "sale-b", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict");
  auto first = ob::dismiss(conn, "m-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(superseded_by("m-1"), "m-1");
  EXPECT_EQ(superseded_by("m-2"), std::nullopt);

  auto again = ob::dismiss(conn, "m-1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(superseded_by("m-1"), "m-1");
}

TEST_F(OutboxDismiss, ChangesNothingForAnyOtherRow) {
  struct Case {
    const char* status;
    std::optional<std::string_view> superseded_by;
  };
  const Case cases[] = {{"pending", std::nullopt}, {"sending", std::nullopt},   {"held", std::nullopt},
                        {"applied", std::nullopt}, {"duplicate", std::nullopt}, {"rejected", "m-next"}};
  for (const auto& c : cases) {
    clear();
    queue("m-1", "tab.voided", "sale-b", R"({"sale_uuid":"sale-b"})", c.status, std::nullopt, c.superseded_by);
    auto n = ob::dismiss(conn, "m-1");
    ASSERT_TRUE(n.has_value()) << c.status;
    EXPECT_EQ(*n, 0) << c.status;
    EXPECT_EQ(superseded_by("m-1"), c.superseded_by) << c.status;
  }
  auto missing = ob::dismiss(conn, "m-unknown");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, 0);
}

}  // namespace
