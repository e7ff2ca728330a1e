// The summary of a shift and its X and Z reports, built and printed inside a transaction.
#include "selling/shift_reports.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "db/shifts.hpp"
#include "records/try.hpp"
#include "tests/selling/shift_fixture.hpp"

namespace shift_reports_test {
namespace {

using Map = std::map<std::string, std::int64_t>;
using shift_reports::ShiftReport;
using shift_reports::ShiftSummary;

// Shifts are written through the repository instead of shift_ops, so a test can set the times,
// counts and Z number itself and no opening or closing job lands in print_jobs.
class ShiftReports : public shift_fixture::ShiftTest {
 protected:
  // A shift row written straight into the store, open unless closed_at is set.
  void store_shift(const repo::shifts::Shift& shift) {
    auto conn = connection();
    ASSERT_TRUE(repo::shifts::open(conn, shift).has_value());
    // A closed shift is stored in steps: opened, closed, then numbered. A Z number on a shift
    // without closed_at is therefore not stored. A missing count or expected amount is written as
    // 0 and a missing closer as empty text.
    if (shift.closed_at) {
      ASSERT_TRUE(repo::shifts::close(conn, shift.uuid, *shift.closed_at, shift.counted_cash_cents.value_or(0),
                                      shift.expected_cash_cents.value_or(0), std::nullopt, std::nullopt,
                                      shift.was_blind, shift.closed_by_staff_uuid.value_or(""))
                      .has_value());
      if (shift.z_report_number) {
        ASSERT_TRUE(repo::shifts::set_z_report_number(conn, shift.uuid, *shift.z_report_number).has_value());
      }
    }
  }
  repo::shifts::Shift stored(const std::string& uuid) {
    auto conn = connection();
    auto shift = repo::shifts::by_uuid(conn, uuid);
    EXPECT_TRUE(shift && *shift);
    // A missing shift marks the test failed and yields a blank one, so the optional is never
    // dereferenced empty.
    return shift && *shift ? **shift : repo::shifts::Shift{};
  }

  // Works on the shift as passed in, which need not be stored; staff names are still looked up
  // through the connection.
  ShiftSummary summary(const repo::shifts::Shift& shift) {
    auto conn = connection();
    auto built = shift_reports::shift_summary(conn, shift);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
    return built ? *built : ShiftSummary{};
  }
  // Reads the shift back from the store first, so the report rests on the saved columns and not on
  // the test's own object.
  ShiftReport report(const std::string& uuid, bool include_expected = true, std::string kind = "x") {
    auto conn = connection();
    auto built = shift_reports::build_report(conn, stored(uuid), kind, include_expected);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
    return built ? *built : ShiftReport{};
  }
  std::optional<std::string> print(const ShiftReport& r, std::string_view title, std::string_view kind) {
    auto d = till->opened();
    EXPECT_TRUE(d.has_value());
    // Printing runs inside a write transaction because it queues a row. Two outcomes have to be
    // kept apart: an error fails the test, while an empty optional means that no job was queued.
    auto job = (*d)->db.write([&](db::Connection& conn) { return shift_reports::print_report(conn, r, title, kind); });
    EXPECT_TRUE(job.has_value()) << (job ? "" : job.error().message());
    return job ? *job : std::nullopt;
  }

  repo::shifts::Shift shift_of(std::string uuid, std::string staff = shift_fixture::kCashier) {
    repo::shifts::Shift s;
    s.uuid = std::move(uuid);
    s.device_seq = 1;
    s.staff_uuid = std::move(staff);
    // A fixed time, so the JSON test can compare the summary as exact text.
    s.opened_at = 1'700'000'000'000;
    s.opening_float_cents = 10000;
    s.float_source = "safe";
    // Set on the row itself, so summaries report blind whatever the business settings say.
    s.was_blind = true;
    return s;
  }
};

TEST_F(ShiftReports, EmptyShiftExpectsTheFloatMovedByCashEventsOnly) {
  store_shift(shift_of("shift-a"));
  add_cash_event("shift-a", "pay_in", 2000);
  add_cash_event("shift-a", "pay_out", 500);
  add_cash_event("shift-a", "drop", 3000);
  add_cash_event("shift-a", "no_sale", 0);
  add_cash_event("shift-a", "no_sale", 0);

  const ShiftReport r = report("shift-a");
  EXPECT_EQ(r.kind, "x");
  EXPECT_EQ(r.sale_count, 0);
  EXPECT_TRUE(r.categories.empty());
  EXPECT_TRUE(r.tenders.empty());
  EXPECT_TRUE(r.cash_by_staff.empty());
  // Both no_sale events add up to a 0 entry that stays in the map; how often the drawer was opened
  // is visible only in the separate counter.
  EXPECT_EQ(r.cash_events, (Map{{"drop", 3000}, {"no_sale", 0}, {"pay_in", 2000}, {"pay_out", 500}}));
  EXPECT_EQ(r.drawer_opens_without_sale, 2);
  // Pay-ins add and pay-outs and drops take away: 10000 + 2000 - 500 - 3000 = 8500.
  EXPECT_EQ(r.expected_cash_cents, 10000 + 2000 - 500 - 3000);
  // An open shift has no count yet, so there is nothing to compare the expected cash with either.
  EXPECT_EQ(r.counted_cash_cents, std::nullopt);
  EXPECT_EQ(r.over_short_cents, std::nullopt);
  EXPECT_EQ(r.print_job_uuid, std::nullopt);
}

TEST_F(ShiftReports, CashIsCreditedToWhoeverTookItAndPendingMpesaStaysApart) {
  store_shift(shift_of("shift-a"));
  add_staff(testing_support::staff_row("staff-3", "Amina"));  // a second member of the same name
  // One sale with two payments: the confirmed cash goes into tenders, the pending M-Pesa only into
  // its own total.
  add_sale("shift-a", "sale-1", 5000, {{"cash", 3000}, {"mpesa", 2000, "pending"}});
  add_sale("shift-a", "sale-2", 4000, {{"cash", 4000, "confirmed", std::string(shift_fixture::kOtherCashier)}});
  add_sale("shift-a", "sale-3", 1500, {{"cash", 1500, "confirmed", std::string("staff-3")}});
  // No staff row exists for this uuid, so its cash appears under the general name "Staff".
  add_sale("shift-a", "sale-4", 700, {{"cash", 700, "confirmed", std::string("staff-gone")}});
  // Voided, so its 9900 counts neither as a sale nor as cash, but only in the two voided fields.
  add_sale("shift-a", "sale-5", 9900, {{"cash", 9900}}, "voided");
  add_cash_refund("shift-a", 1200);

  const ShiftReport r = report("shift-a");
  EXPECT_EQ(r.sale_count, 4);
  EXPECT_EQ(r.voided_count, 1);
  EXPECT_EQ(r.voided_cents, 9900);
  // 3000 + 4000 + 1500 + 700 = 9200. The refund isn't deducted here; it is listed under refunds
  // and lowers only the expected cash.
  EXPECT_EQ(r.tenders, (Map{{"cash", 9200}}));
  EXPECT_EQ(r.pending_mpesa_cents, 2000);
  // Cash is grouped by name, not by uuid: 3000 from staff-1 and 1500 from staff-3 give 4500 under
  // Amina.
  EXPECT_EQ(r.cash_by_staff, (Map{{"Amina", 4500}, {"Baraka", 4000}, {"Staff", 700}}));
  EXPECT_EQ(r.refunds, (Map{{"cash", 1200}}));
  EXPECT_EQ(r.return_count, 1);
  // The float plus cash taken less cash refunded: 10000 + 9200 - 1200 = 18000.
  EXPECT_EQ(r.expected_cash_cents, 10000 + 9200 - 1200);
}

TEST_F(ShiftReports, ExpectedCashAndOverShortAreShownOnlyWhenAllowed) {
  auto shift = shift_of("shift-a");
  shift.closed_at = 1'700'000'500'000;
  shift.counted_cash_cents = 10300;
  shift.closed_by_staff_uuid = shift_fixture::kCashier;
  // No expected amount is set, so the row is stored with 0. The 10500 checked below must therefore
  // be worked out from the float and the sale, not read from that column.
  store_shift(shift);
  add_sale("shift-a", "sale-1", 500, {{"cash", 500}});

  const ShiftReport shown = report("shift-a", true, "close");
  EXPECT_EQ(shown.kind, "close");
  EXPECT_EQ(shown.expected_cash_cents, 10500);
  EXPECT_EQ(shown.counted_cash_cents, 10300);
  // Counted less expected, so a shortage is negative: 10300 - 10500 = -200.
  EXPECT_EQ(shown.over_short_cents, -200);

  const ShiftReport hidden = report("shift-a", false, "close");
  EXPECT_EQ(hidden.expected_cash_cents, std::nullopt);
  EXPECT_EQ(hidden.counted_cash_cents, 10300);
  // The difference has to be hidden along with the expected cash: anyone holding 10300 and -200
  // could work out the 10500.
  EXPECT_EQ(hidden.over_short_cents, std::nullopt);
}

TEST_F(ShiftReports, SummaryNamesTheCloserOnlyWhenSomeoneElseClosedIt) {
  struct Case {
    const char* opener;
    std::optional<std::string> closer;
    const char* staff_name;
    std::optional<std::string> closer_name;
  };
  // The closer is named only when it is a known person other than the opener. An unknown closer
  // gives no name, and an unknown opener gives an empty one, not the "Staff" used for cash totals.
  const Case cases[] = {
      {shift_fixture::kCashier, std::nullopt, "Amina", std::nullopt},
      {shift_fixture::kCashier, std::string(shift_fixture::kCashier), "Amina", std::nullopt},
      {shift_fixture::kCashier, std::string(shift_fixture::kManager), "Amina", std::string("Otieno")},
      {shift_fixture::kCashier, std::string("staff-gone"), "Amina", std::nullopt},
      {"staff-gone", std::string(shift_fixture::kManager), "", std::string("Otieno")},
  };
  for (const Case& c : cases) {
    auto shift = shift_of("shift-x", c.opener);
    if (c.closer) {
      shift.closed_at = 1'700'000'900'000;
      shift.closed_by_staff_uuid = c.closer;
      shift.z_report_number = 3;
    }
    // The shift isn't stored, so the same uuid can be reused in each round.
    const ShiftSummary s = summary(shift);
    SCOPED_TRACE(std::string(c.opener) + " closed by " + c.closer.value_or("nobody"));
    EXPECT_EQ(s.staff_name, c.staff_name);
    EXPECT_EQ(s.closed_by_staff_name, c.closer_name);
    EXPECT_EQ(s.closed_at, shift.closed_at);
    EXPECT_EQ(s.z_report_number, shift.z_report_number);
    EXPECT_TRUE(s.blind);
    EXPECT_EQ(s.float_source, "safe");
  }
}

TEST_F(ShiftReports, SaleNounFollowsTheBusinessWording) {
  // service_items alone turns sales into visits; retail_wording overrides it and changes nothing
  // on its own.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "sale"},
      {R"({"capabilities": ["service_items"]})", "visit"},
      {R"({"capabilities": ["service_items", "retail_wording"]})", "sale"},
      {R"({"capabilities": ["retail_wording"]})", "sale"},
  };
  store_shift(shift_of("shift-a"));
  for (const auto& [settings, noun] : cases) {
    // The shift is stored once while the settings change, so the noun must be read again for each
    // report.
    business(settings);
    EXPECT_EQ(report("shift-a").sale_noun, noun) << settings;
  }
}

TEST_F(ShiftReports, JsonFormsKeepTheirFieldOrder) {
  auto shift = shift_of("shift-a");
  const ShiftSummary s = summary(shift);
  // Compared as exact text, which fixes the field order, the lack of spaces and the nulls for
  // unset values.
  EXPECT_EQ(s.to_json(),
            R"({"shift_uuid":"shift-a","staff_uuid":"staff-1","staff_name":"Amina","opened_at":1700000000000,)"
            R"("opening_float_cents":10000,"float_source":"safe","closed_at":null,"blind":true,)"
            R"("closed_by_staff_name":null,"z_report_number":null})");

  store_shift(shift);
  const auto keys = [](const std::string& text) {
    std::vector<std::string> out;
    // ordered_json keeps the keys as they stand in the text; plain nlohmann::json would sort them
    // and hide a change of order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : parsed.items()) out.push_back(key);
    return out;
  };
  // Order counts as well as names: a new report field has to be entered here at the place where it
  // is written.
  const std::vector<std::string> expected{
      "shift",           "kind",           "sale_noun",
      "generated_at",    "sale_count",     "gross_cents",
      "offer_discount_cents", "promotion_discount_cents", "staff_discount_cents",
      "reward_discount_cents", "tax_cents", "net_cents",
      "voided_count",    "voided_cents",   "return_count",
      "categories",      "tenders",        "pending_mpesa_cents",
      "refunds",         "deposit_refunds", "deposit_refund_count",
      "cash_by_staff",   "cash_events",    "drawer_opens_without_sale",
      "expected_cash_cents", "counted_cash_cents", "over_short_cents",
      "print_job_uuid"};
  ShiftReport r = report("shift-a");
  // Filled by hand because the stored shift has no sales to group. The empty name must survive as
  // "" and not be dropped.
  r.categories = {{"", 500}};
  EXPECT_EQ(keys(r.to_json()), expected);
  EXPECT_EQ(nlohmann::json::parse(r.to_json())["categories"], nlohmann::json::parse(R"([{"name":"","cents":500}])"));
}

TEST_F(ShiftReports, PrintedZReportCarriesTheNumberInItsTitle) {
  auto shift = shift_of("shift-a");
  shift.closed_at = 1'700'000'500'000;
  shift.counted_cash_cents = 10000;
  shift.closed_by_staff_uuid = shift_fixture::kManager;
  shift.z_report_number = 12;
  store_shift(shift);
  // mpesa_stk is used on purpose: the printout must show the label M-Pesa, not the key.
  add_sale("shift-a", "sale-1", 500, {{"mpesa_stk", 500}});

  // "close" is the kind of the report, while "z_report" is the kind of the print job; the two are
  // set independently.
  const auto job = print(report("shift-a", true, "close"), "Shift closed", "z_report");
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(print_jobs(), "z_report|shift-a");
  // The caller passes only "Shift closed"; the number is appended, padded to four digits, so 12
  // becomes Z0012.
  EXPECT_TRUE(job_prints("z_report", "Shift closed Z0012"));
  EXPECT_TRUE(job_prints("z_report", "Amina, closed by Otieno"));
  EXPECT_TRUE(job_prints("z_report", "Westlands - Front till"));
  EXPECT_TRUE(job_prints("z_report", "M-Pesa"));
  // Printing a report must not open the drawer.
  EXPECT_FALSE(starts_with_drawer_kick("z_report"));
}

TEST_F(ShiftReports, XReportOfAServiceBusinessCountsVisitsUnderTheBranchCodeWhenTheBranchIsUnknown) {
  business(R"({"capabilities": ["service_items"], "name": "Sparkle Wash"})");
  // With the branch row gone its name can't be found, so the heading falls back to the code NRB,
  // which must come from somewhere other than that row.
  exec("DELETE FROM branches");
  store_shift(shift_of("shift-a"));
  const auto job = print(report("shift-a"), "Shift summary", "x_report");
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(job_prints("x_report", "Shift summary"));
  // An open shift has no Z number, so nothing may follow the title.
  EXPECT_FALSE(job_prints("x_report", "Shift summary Z"));
  EXPECT_TRUE(job_prints("x_report", "Visits"));
  EXPECT_TRUE(job_prints("x_report", "Sparkle Wash"));
  EXPECT_TRUE(job_prints("x_report", "NRB - Front till"));
}

TEST_F(ShiftReports, NothingIsQueuedWithoutAReceiptPrinter) {
  remove_printer();
  store_shift(shift_of("shift-a"));
  // A missing printer is not an error: the transaction succeeds and returns no job uuid.
  EXPECT_EQ(print(report("shift-a"), "Shift summary", "x_report"), std::nullopt);
  EXPECT_EQ(print_jobs(), "");
}

TEST_F(ShiftReports, LabelsOfMethodsAndCashEventKinds) {
  // Known keys have fixed labels, and mpesa and mpesa_stk share one. Any other key is shown as it
  // is with each underscore turned into a space, so a_b__c keeps two spaces in a row. Matching is
  // case-sensitive: "CASH" is an unknown key.
  const std::pair<const char*, const char*> cases[] = {
      {"cash", "Cash"},         {"card", "Card"},       {"mpesa", "M-Pesa"},         {"mpesa_stk", "M-Pesa"},
      {"credit", "Credit"},     {"account", "Company account"}, {"drop", "Cash drops"}, {"pay_in", "Cash in"},
      {"pay_out", "Cash out"},  {"no_sale", "Drawer opened"},   {"gift_voucher", "gift voucher"},
      {"bank_transfer", "bank transfer"}, {"Mpesa", "Mpesa"}, {"CASH", "CASH"}, {"a_b__c", "a b  c"},
      {"voucher", "voucher"},   {"deposit", "deposit"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(shift_reports::money_label(key), label) << key;
}

TEST_F(ShiftReports, LabelledTakingsFollowTheKeysByteOrder) {
  // Rows follow the keys cash, mpesa, mpesa_stk, pay_out. Sorting by label would move "Cash out"
  // ahead of M-Pesa. The two M-Pesa rows stay separate, although they read the same.
  const std::vector<ReportRow> want{{"Cash", 500}, {"M-Pesa", 300}, {"M-Pesa", 200}, {"Cash out", 100}};
  EXPECT_EQ(shift_reports::labelled_takings({{"pay_out", 100}, {"mpesa_stk", 200}, {"cash", 500}, {"mpesa", 300}}),
            want);
  EXPECT_TRUE(shift_reports::labelled_takings({}).empty());
}

}  // namespace
}  // namespace shift_reports_test
