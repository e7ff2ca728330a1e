/*
 * Checks how a ticket's ready time is worked out from its lines and when a ticket's state is
 * queued as an update for reporting. The first part calls lines_ready_at on hand-built lines. The
 * second stores a ticket, edits the copy in memory and passes it to queue_ticket_update, which
 * compares it with the state last reported for that ticket. Successive calls on one ticket
 * therefore depend on each other.
 */
#include "kitchen/hub_ticket_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kitchen/lines_ready.hpp"
#include "tests/kitchen/hub_till.hpp"

namespace hub_ticket_report_test {

namespace {

using nlohmann::json;
using testing_support::HubTill;
using testing_support::NOW;

HubTicketLine hub_line(std::optional<std::int64_t> ready_at, std::optional<std::int64_t> voided_at = std::nullopt) {
  HubTicketLine line;
  line.name = "Burger";
  line.quantity = "1";
  line.ready_at = ready_at;
  line.voided_at = voided_at;
  return line;
}

// Voided lines are skipped, one remaining line without a time makes the result empty, and
// otherwise the latest time wins. With a voided line at 30 and a live one at 10 the answer is 10.
// When no live line is left there is no ready time at all.
TEST(LinesReadyAt, TheLatestReadyTimeOnceEveryLineLeftIsReady) {
  struct Case {
    const char* what;
    std::vector<HubTicketLine> lines;
    std::optional<std::int64_t> ready_at;
  };
  const Case cases[] = {
      {"one voided, two ready", {hub_line(std::nullopt, 5), hub_line(10), hub_line(20)}, 20},
      {"a voided line's own time does not count", {hub_line(30, 5), hub_line(10)}, 10},
      {"one open line not ready", {hub_line(std::nullopt, 5), hub_line(10), hub_line(std::nullopt)}, std::nullopt},
      {"every line voided", {hub_line(10, 5), hub_line(20, 6)}, std::nullopt},
      {"no lines", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kitchen_ops::lines_ready_at(c.lines), c.ready_at) << c.what;
}

class HubReport : public HubTill {
 protected:
  // Queues the ticket exactly as passed, without saving the edits, so a test can try states that
  // the actions would not produce.
  void report(const HubTicket& ticket, std::optional<std::string_view> staff_uuid = std::nullopt) {
    auto conn = connection();
    auto queued = kitchen_screen::queue_ticket_update(conn, ticket, staff_uuid);
    ASSERT_TRUE(queued.has_value()) << queued.error().message();
  }
};

TEST_F(HubReport, FirstReportWaitsForAReadyTimeABumpOrAReadyLine) {
  struct Case {
    const char* what;
    void (*change)(HubTicket&);
    bool reported;
  };
  const Case cases[] = {
      {"nothing ready", [](HubTicket&) {}, false},
      {"a ready line", [](HubTicket& t) { t.lines[0].ready_at = NOW; }, true},
      {"a ready time", [](HubTicket& t) { t.ready_at = NOW; }, true},
      {"a bump", [](HubTicket& t) { t.bumped_at = NOW; }, true},
      {"a ready line without uuid", [](HubTicket& t) { t.lines[1].ready_at = NOW; }, false},
      {"a voided ready line", [](HubTicket& t) { t.lines[0].ready_at = NOW, t.lines[0].voided_at = NOW; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh ticket for each case is needed because the last reported state is remembered per
    // ticket and would otherwise hide a later report.
    const std::string uuid = "t-" + std::to_string(++n);
    HubTicket t = store(post(uuid, {posted_line("line-1"), posted_line("")}));
    // Ready lines are reported by uuid, so a ready line without one cannot be named and does not
    // start reporting by itself.
    t.lines[1].line_uuid.reset();
    c.change(t);
    const std::size_t before = reports().size();
    report(t);
    EXPECT_EQ(reports().size(), before + (c.reported ? 1 : 0)) << c.what;
    EXPECT_EQ(reported_state(uuid).has_value(), c.reported) << c.what;
  }
}

TEST_F(HubReport, EachMoveOfTheStateIsReportedOnceAlsoBackToAnEarlierOne) {
  HubTicket t = store(post("t-1", {posted_line("line-1"), posted_line("line-2", "Chips")}));
  t.lines[0].ready_at = NOW + 999;
  report(t);
  // Comparison is with the last reported state only, so sending A, A, B, A queues three updates:
  // A, B and A again.
  report(t);
  // The remembered state is the payload without ticket_uuid, as text. The 999 ms are cut off,
  // giving 16:13:20, and ready_at is null because only a line was marked, not the ticket.
  const std::string first = R"({"bumped_at":null,"ready_at":null,"ready_lines":[)"
                            R"({"line_uuid":"line-1","ready_at":"2024-05-01T16:13:20Z"}]})";
  EXPECT_EQ(reported_state("t-1"), first);
  ASSERT_EQ(reports().size(), 1u) << "the same state again queues nothing";
  json payload = json::parse(first);
  payload["ticket_uuid"] = "t-1";
  EXPECT_EQ(reports()[0], payload);
  EXPECT_EQ(mutation_heads("order_ticket.updated"), std::vector<std::string>{"t-1|t-1|waiter-1"});

  HubTicket both = t;
  both.lines[1].ready_at = NOW + 1000;
  both.ready_at = NOW + 1000;
  report(both);
  report(t);

  const auto sent = reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["ready_at"], "2024-05-01T16:13:21Z");
  EXPECT_EQ(sent[1]["ready_lines"].size(), 2u);
  EXPECT_EQ(sent[2], sent[0]);
  EXPECT_EQ(reported_state("t-1"), first);
}

TEST_F(HubReport, TheActorIsTheStaffElseTheWaiterAndWithoutOneTheStateWaits) {
  HubTicket waited = store(post("t-1"));
  waited.bumped_at = NOW;
  report(waited, "staff-9");
  waited.bumped_at = NOW + 1000;
  // An empty staff uuid counts as none, so the waiter becomes the actor. The bump time was moved
  // by a full second to make the state differ in the reported text.
  report(waited, "");

  HubTicketPost lone = post("t-2");
  lone.waiter_staff_uuid.reset();
  HubTicket nobody = store(lone);
  nobody.bumped_at = NOW;
  report(nobody);
  EXPECT_EQ(reported_state("t-2"), std::nullopt) << "kept for the next change with an actor";
  nobody.lines[0].ready_at = NOW;
  report(nobody, "staff-9");

  EXPECT_EQ(mutation_heads("order_ticket.updated"),
            (std::vector<std::string>{"t-1|t-1|staff-9", "t-1|t-1|waiter-1", "t-2|t-2|staff-9"}));
  EXPECT_EQ(reports().back()["bumped_at"], "2024-05-01T16:13:20Z") << "the whole state it then has";
  // The staff member's report includes the new ready line together with the bump that had waited
  // for an actor.
  EXPECT_EQ(reports().back()["ready_lines"].size(), 1u);
}

}  // namespace

}  // namespace hub_ticket_report_test
