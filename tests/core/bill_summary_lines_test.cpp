/*
 * Builds small bills with line() and checks what summary_lines returns for them. A line with
 * neither a parent nor a deposit link is a dish and gives one summary line, whose total adds the
 * option and deposit lines that link straight to it. The quantity test goes one step further and
 * hands the result to bill_summary_to_value, since the short quantity text is read from the event
 * JSON.
 */
#include "core/bill_summary_lines.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using shared_bills::summary_lines;

// With both links left null the result is a dish. The quantity is in thousandths, so 1000 is one
// piece, and sent_at stays unset unless a test fills it in.
TabLine line(std::string uuid, std::int64_t charged, std::optional<std::string> parent = std::nullopt,
             std::optional<std::string> deposit_for = std::nullopt) {
  TabLine l;
  l.uuid = uuid;
  l.name = "line " + uuid;
  l.quantity = pricing::Quantity{1000};
  l.charged_cents = charged;
  l.parent_line_uuid = std::move(parent);
  l.deposit_for_line_uuid = std::move(deposit_for);
  return l;
}

std::vector<std::int64_t> totals(const std::vector<BillSummaryLine>& lines) {
  std::vector<std::int64_t> out;
  for (const auto& l : lines) out.push_back(l.total_cents);
  return out;
}

TEST(BillSummaryLines, BillsWithoutDishLinesGiveNothing) {
  EXPECT_TRUE(summary_lines({}).empty());
  // Neither line may become a dish of its own, although the line that each names is not in the
  // bill.
  const std::vector<TabLine> orphans{line("o", 50, "gone"), line("d", 20, std::nullopt, "gone")};
  EXPECT_TRUE(summary_lines(orphans).empty());
}

TEST(BillSummaryLines, DishCarriesItsOptionsAndDepositsWhereverStored) {
  // The option stored before its dish still counts.
  const std::vector<TabLine> bill{line("opt1", 50, "dish"), line("dish", 500), line("opt2", 0, "dish"),
                                  line("dep", 20, std::nullopt, "dish")};
  const auto out = summary_lines(bill);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "line dish");
  // 500 for the dish, 50 and 0 for the options and 20 for the deposit.
  EXPECT_EQ(out[0].total_cents, 570);
}

TEST(BillSummaryLines, OnlyDirectLinksCount) {
  // A deposit for an option line belongs to no dish.
  const std::vector<TabLine> bill{line("dish", 500), line("opt", 50, "dish"), line("dep", 20, std::nullopt, "opt")};
  EXPECT_EQ(totals(summary_lines(bill)), (std::vector<std::int64_t>{550}));
}

TEST(BillSummaryLines, LineLinkedTwiceCountsOncePerDish) {
  // Both links of x name the same dish, so its 7 is added once: 107, not 114.
  const std::vector<TabLine> same{line("a", 100), line("x", 7, "a", "a")};
  EXPECT_EQ(totals(summary_lines(same)), (std::vector<std::int64_t>{107}));
  // With links to two dishes, x counts for each, so the totals add up to 314 although the lines
  // charge 307.
  const std::vector<TabLine> split{line("a", 100), line("b", 200), line("x", 7, "a", "b")};
  EXPECT_EQ(totals(summary_lines(split)), (std::vector<std::int64_t>{107, 207}));
}

TEST(BillSummaryLines, SentFollowsTheDishAlone) {
  auto sent_dish = line("a", 100);
  sent_dish.sent_at = 0;  // any value counts
  auto unsent_option = line("ao", 10, "a");
  auto unsent_dish = line("b", 100);
  auto sent_option = line("bo", 10, "b");
  sent_option.sent_at = 5;
  const auto out = summary_lines(std::vector<TabLine>{sent_dish, unsent_option, unsent_dish, sent_option});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].sent);
  EXPECT_FALSE(out[1].sent);
}

TEST(BillSummaryLines, KeepsListOrder) {
  // The names and the amounts are both out of order, so sorting by either would show.
  const std::vector<TabLine> bill{line("z", 1), line("a", 300), line("m", 20)};
  const auto out = summary_lines(bill);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, "line z");
  EXPECT_EQ(out[1].name, "line a");
  EXPECT_EQ(out[2].name, "line m");
}

TEST(BillSummaryLines, QuantitiesAreWrittenShort) {
  // Trailing zeros and a bare point are dropped, so 2250 gives 2.25 and 1000 gives 1, while the
  // inner zeros of 1005 stay.
  const std::pair<std::int64_t, const char*> cases[] = {{1000, "1"},     {1500, "1.5"}, {2250, "2.25"}, {1005, "1.005"},
                                                         {10000, "10"},  {0, "0"},      {-500, "-0.5"}};
  for (const auto& [thousandths, text] : cases) {
    auto l = line("a", 0);
    l.quantity = pricing::Quantity{thousandths};
    BillSummary summary;
    summary.lines = summary_lines(std::vector<TabLine>{l});
    nlohmann::json event = nlohmann::json::object();
    till_events::bill_summary_to_value(event, summary);
    EXPECT_EQ(event["server_bill"]["lines"][0]["quantity"], text) << thousandths;
  }
}

}  // namespace
