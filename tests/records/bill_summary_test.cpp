/*
 * Checks how a bill summary is written into an event object and how the text about its last edit
 * is chosen. The writing test goes through event_text(), which puts other members around the bill,
 * and compares the whole dumped event, so a damaged neighbour would fail as well. The second test
 * calls edited_text() on its own, with the channel and the editor as the only inputs.
 */
#include "records/bill_summary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bill_summary_test {

namespace {

// Quantities are given in thousandths: 2500 must be written as "2.5", 5 as "0.005" and -1250 as
// "-1.25", without trailing zeros.
BillSummaryLine line(std::string name, std::int64_t thousandths, bool sent, std::int64_t total_cents) {
  return BillSummaryLine{std::move(name), pricing::Quantity{thousandths}, sent, total_cents};
}

// The event object as the event writer has it when it reaches "server_bill".
std::string event_text(const BillSummary& summary) {
  // A plain nlohmann object keeps its keys sorted, so the order of these assignments has no effect
  // on the dump.
  nlohmann::json event = nlohmann::json::object();
  event["event"] = "tab_conflict";
  event["sale_uuid"] = "s-1";
  event["place"] = "Table 4";
  event["kind"] = "changed";
  till_events::bill_summary_to_value(event, summary);
  return event.dump();
}

TEST(BillSummary, WritesServerBillWithMembersSortedByKey) {
  const struct {
    BillSummary summary;
    std::string_view server_bill;
  } cases[] = {
      {{"Table 4", "NBO-T01-000123", 0, {}, std::nullopt},
       R"({"edited":null,"lines":[],"place":"Table 4","receipt_number":"NBO-T01-000123","total_cents":0})"},
      {{"Bar \"2\"",
        "R-9",
        4150,
        {line("Nyama choma", 2500, true, 3600), line("Chai", 3000, false, 450), line("Water", 1000, false, 100)},
        "Updated on the web"},
       R"({"edited":"Updated on the web","lines":[)"
       R"({"name":"Nyama choma","quantity":"2.5","sent":true,"total_cents":3600},)"
       R"({"name":"Chai","quantity":"3","sent":false,"total_cents":450},)"
       R"({"name":"Water","quantity":"1","sent":false,"total_cents":100}],)"
       R"("place":"Bar \"2\"","receipt_number":"R-9","total_cents":4150})"},
      {{"Terrace", "R-10", -250, {line("Refunded", -1250, true, -250), line("Sample", 5, false, 0)}, std::nullopt},
       R"({"edited":null,"lines":[{"name":"Refunded","quantity":"-1.25","sent":true,"total_cents":-250},)"
       R"({"name":"Sample","quantity":"0.005","sent":false,"total_cents":0}],)"
       R"("place":"Terrace","receipt_number":"R-10","total_cents":-250})"},
  };
  // "server_bill" sorts after "sale_uuid", which is why the expected bill can simply be appended
  // before the closing brace.
  for (const auto& c : cases) {
    const std::string want = R"({"event":"tab_conflict","kind":"changed","place":"Table 4","sale_uuid":"s-1",)"
                             R"("server_bill":)" +
                             std::string(c.server_bill) + "}";
    EXPECT_EQ(event_text(c.summary), want);
  }
}

// The editor's name counts only for the "app" channel. It is trimmed of Unicode spaces as well as
// ASCII ones, and a name with nothing left is treated like an absent one. Channels match by exact
// case, so "App" gives no text, just like "till" or an empty channel.
TEST(BillSummary, EditedTextFollowsTheLastEditChannel) {
  const struct {
    std::optional<std::string_view> channel;
    std::optional<std::string_view> editor;
    std::optional<std::string> edited;
  } cases[] = {
      {"app", "Amina", "Updated on Amina's phone"},
      {"app", " \tAmina Wanjiru \n", "Updated on Amina Wanjiru's phone"},
      {"app", "   ", "Updated on a phone"},
      {"app", "\u00a0Amina\u2003", "Updated on Amina's phone"},
      {"app", "\u3000\u00a0", "Updated on a phone"},
      {"app", "", "Updated on a phone"},
      {"app", std::nullopt, "Updated on a phone"},
      {"web", "Amina", "Updated on the web"},
      {"guest", std::nullopt, "Updated by the guest"},
      {"prompt", std::nullopt, "Updated by an M-Pesa prompt"},
      {"till", "Amina", std::nullopt},
      {"App", "Amina", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, "Amina", std::nullopt},
  };
  // Printing "(none)" keeps an absent channel apart from the empty one when a case fails.
  for (const auto& c : cases)
    EXPECT_EQ(BillSummary::edited_text(c.channel, c.editor), c.edited)
        << c.channel.value_or("(none)") << " / " << c.editor.value_or("(none)");
}

}  // namespace

}  // namespace bill_summary_test
