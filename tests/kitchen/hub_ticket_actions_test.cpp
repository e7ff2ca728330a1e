/*
 * Drives the ready, bump, recall, print-instead and printed actions against a test till and checks
 * three results: the stored ticket, the sequence number it takes, and the updates queued for
 * reporting. Each test starts from ticket t-1 with three lines, changes it through the helpers or
 * the action functions, then reads back with hub(), reports() and reported_state(). Times are
 * passed in as milliseconds around NOW, so expected values are exact. The order of calls matters,
 * because a bumped ticket refuses ready changes and a report is queued only when the reportable
 * state has moved.
 */
#include "kitchen/hub_ticket_actions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/local_changes.hpp"
#include "tests/kitchen/hub_till.hpp"

namespace hub_ticket_actions_test {

namespace {

using nlohmann::json;
using testing_support::HubTill;
using testing_support::NOW;
using Lines = std::optional<std::vector<std::string>>;

// Keeps the order of the ticket's lines, with nullopt for a line that has no ready time, so one
// comparison covers both which lines are ready and since when.
std::vector<std::optional<std::int64_t>> ready_of(const HubTicket& t) {
  std::vector<std::optional<std::int64_t>> out;
  for (const HubTicketLine& l : t.lines) out.push_back(l.ready_at);
  return out;
}

std::string time_text(std::int64_t ms) { return selling::rfc3339_from_ms(ms); }

class HubActions : public HubTill {
 protected:
  void SetUp() override {
    store(post("t-1", {posted_line("line-1"), posted_line("line-2", "Chips"), posted_line("line-3", "Salad")}));
  }

  // Passing nullopt for lines addresses the whole ticket, while a list addresses just the named
  // lines. The answer is also compared with the stored ticket, so an action that returned
  // something other than what it wrote would show here. A failed call is recorded and yields a
  // blank HubTicket, which has no lines to index.
  HubTicket ready(const std::string& uuid, Lines lines, bool is_ready, std::int64_t now_ms,
                  std::optional<std::string> staff_uuid = std::nullopt) {
    const ReadyRequest request{.line_uuids = std::move(lines), .ready = is_ready, .staff_uuid = std::move(staff_uuid)};
    auto got = kitchen_screen::hub_ready_action(*till, kScreen, uuid, request, now_ms);
    // The streamed message is evaluated only when the expectation fails, so error() is not read
    // from a result that holds a ticket.
    EXPECT_TRUE(got.has_value()) << got.error().message();
    if (got) {
      EXPECT_EQ(*got, hub(uuid)) << "answered as stored";
    }
    return got.value_or(HubTicket{});
  }

  HubTicket bump(const std::string& uuid, std::int64_t now_ms, StaffRequest request = {}) {
    auto got = kitchen_screen::hub_bump_action(*till, kScreen, uuid, request, now_ms);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(HubTicket{});
  }

  HubTicket recall(const std::string& uuid, std::int64_t now_ms, StaffRequest request = {}) {
    auto got = kitchen_screen::hub_recall_action(*till, kScreen, uuid, request, now_ms);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(HubTicket{});
  }
};

TEST_F(HubActions, ReadyForEveryLineReadiesTheOpenOnesAndKeepsEarlierTimes) {
  store(void_post("v-1", {posted_line("line-3", "Salad")}), NOW);
  // Three different outcomes in one call: line-1 is open and gets the time, line-3 is named but
  // already voided and stays without one, and the unknown \"nope\" is ignored instead of failing
  // the call.
  const HubTicket some = ready("t-1", Lines({"line-1", "line-3", "nope"}), true, NOW + 1000);
  EXPECT_EQ(ready_of(some), (std::vector<std::optional<std::int64_t>>{NOW + 1000, std::nullopt, std::nullopt}));
  // line-2 is still open, so the ticket as a whole has no ready time yet.
  EXPECT_EQ(some.ready_at, std::nullopt);

  const HubTicket all = ready("t-1", std::nullopt, true, NOW + 2000);

  // line-1 keeps NOW + 1000 from the first call, line-2 gets NOW + 2000, and the voided line-3 is
  // passed over. The ticket's time is the later of the two, NOW + 2000.
  EXPECT_EQ(ready_of(all), (std::vector<std::optional<std::int64_t>>{NOW + 1000, NOW + 2000, std::nullopt}));
  EXPECT_EQ(all.ready_at, NOW + 2000);
  const json last = reports().back();
  EXPECT_EQ(last["ready_at"], time_text(NOW + 2000));
  // The voided line is left out of ready_lines altogether; it is not listed with a null time.
  EXPECT_EQ(last["ready_lines"], (json{{{"line_uuid", "line-1"}, {"ready_at", time_text(NOW + 1000)}},
                                       {{"line_uuid", "line-2"}, {"ready_at", time_text(NOW + 2000)}}}));
}

TEST_F(HubActions, ReadyWithAnEmptyListTakesASeqAndTheEditorButReportsNothing) {
  const HubTicket first = ready("t-1", Lines({"line-1"}), true, NOW + 1000);
  const std::size_t reported = reports().size();

  // An empty list selects no line, unlike a missing list, which selects them all. The padded name
  // shows that staff names are trimmed before they are stored.
  const ReadyRequest none{.line_uuids = std::vector<std::string>{}, .ready = true, .staff_name = " Juma "};
  const HubTicket again = kitchen_screen::hub_ready_action(*till, kScreen, "t-1", none, NOW + 2000).value();

  EXPECT_EQ(ready_of(again), ready_of(first));
  EXPECT_EQ(again.seq, first.seq + 1);
  EXPECT_EQ(again.updated_at, NOW + 2000);
  EXPECT_EQ(again.updated_by_device_uuid, "screen-1");
  EXPECT_EQ(again.updated_by_staff_name, "Juma");
  // Reports follow the bump and ready state, not the sequence number or the editor, so this edit
  // queues nothing.
  EXPECT_EQ(reports().size(), reported);
}

TEST_F(HubActions, NotReadyOnTheLastReadyLineTakesTheTicketsReadyTimeAway) {
  store(post("t-one"));
  EXPECT_EQ(ready("t-one", std::nullopt, true, NOW + 1000).ready_at, NOW + 1000);

  // The ticket has a single line, so taking its mark away leaves nothing ready and the ticket's
  // own time must go with it.
  const HubTicket back = ready("t-one", Lines({"line-1"}), false, NOW + 2000);

  EXPECT_EQ(ready_of(back), std::vector<std::optional<std::int64_t>>{std::nullopt});
  EXPECT_EQ(back.ready_at, std::nullopt);
  const json last = reports().back();
  // The withdrawal is itself reported: the time is sent as null and the lines as an empty array,
  // so a receiver can clear what it was told before.
  EXPECT_EQ(last["ready_at"], nullptr);
  EXPECT_EQ(last["ready_lines"], json::array());
}

TEST_F(HubActions, ReadyOnABumpedTicketIsRefusedAndWritesNothing) {
  const HubTicket bumped = bump("t-1", NOW);
  const std::size_t reported = reports().size();

  // No lines are named, so the request covers the whole ticket, and the bump alone is enough to
  // refuse it.
  EXPECT_EQ(failure(kitchen_screen::hub_ready_action(*till, kScreen, "t-1", ReadyRequest{.ready = false}, NOW + 1)),
            "kitchen_ticket_done");

  EXPECT_EQ(hub("t-1"), bumped);
  // The setting holds the last number given out. If it had moved, the refused call would have used
  // up a number without changing a ticket.
  EXPECT_EQ(setting("hub.tickets.seq"), std::to_string(bumped.seq));
  EXPECT_EQ(reports().size(), reported);
}

TEST_F(HubActions, BumpReadiesTheRestWithItsTimeOnceAndASecondBumpKeepsTheFirst) {
  ready("t-1", Lines({"line-1"}), true, NOW - 5000);
  const HubTicket bumped = bump("t-1", NOW + 999, StaffRequest{.staff_uuid = "staff-9"});

  // The bump fills in only the missing times: line-1 keeps NOW - 5000 while line-2 and line-3 take
  // NOW + 999.
  EXPECT_EQ(ready_of(bumped), (std::vector<std::optional<std::int64_t>>{NOW - 5000, NOW + 999, NOW + 999}));
  // The flag separates marks set by the bump from marks set earlier by the kitchen; recall depends
  // on it to know which ones to take back.
  EXPECT_EQ(bumped.lines[0].ready_by_done, false);
  EXPECT_EQ(bumped.lines[1].ready_by_done, true);
  EXPECT_EQ(bumped.ready_at, NOW + 999);
  EXPECT_EQ(bumped.bumped_at, NOW + 999);
  // Reported times are cut to whole seconds, not rounded. NOW falls on 16:13:20 exactly, so NOW +
  // 999 still reads 16:13:20 and NOW - 5000 reads 16:13:15.
  const json expected = {{"bumped_at", "2024-05-01T16:13:20Z"},
                         {"ready_at", "2024-05-01T16:13:20Z"},
                         {"ready_lines",
                          {{{"line_uuid", "line-1"}, {"ready_at", "2024-05-01T16:13:15Z"}},
                           {{"line_uuid", "line-2"}, {"ready_at", "2024-05-01T16:13:20Z"}},
                           {{"line_uuid", "line-3"}, {"ready_at", "2024-05-01T16:13:20Z"}}}},
                         {"ticket_uuid", "t-1"}};
  EXPECT_EQ(reports().back(), expected);
  // The last field is the acting staff member; the one given with the bump is used here.
  EXPECT_EQ(mutation_heads("order_ticket.updated").back(), "t-1|t-1|staff-9");
  const std::size_t reported = reports().size();

  const HubTicket again = bump("t-1", NOW + 5000);

  EXPECT_EQ(again.bumped_at, NOW + 999);
  EXPECT_EQ(ready_of(again), ready_of(bumped));
  // The repeat is still a write with its own number, but the first bump time stays, so there is no
  // new state to report.
  EXPECT_EQ(again.seq, bumped.seq + 1);
  EXPECT_EQ(reports().size(), reported);
}

TEST_F(HubActions, BumpingAVoidTicketMarksOnlyTheBump) {
  store(void_post("v-1", {posted_line("line-1")}), NOW);

  const HubTicket bumped = bump("v-1", NOW + 1000);

  EXPECT_EQ(bumped.bumped_at, NOW + 1000);
  // A void ticket's lines are not dishes to make ready, so the bump leaves them unmarked and the
  // ticket gets no ready time either.
  EXPECT_EQ(ready_of(bumped), std::vector<std::optional<std::int64_t>>{std::nullopt});
  EXPECT_EQ(bumped.ready_at, std::nullopt);
}

TEST_F(HubActions, RecallTakesBackOnlyTheReadyMarksOfTheBump) {
  ready("t-1", Lines({"line-1"}), true, NOW);
  bump("t-1", NOW + 1000);

  const HubTicket recalled = recall("t-1", NOW + 2000);

  // line-1 was ready at NOW, before the bump, and survives. The other two were readied by the bump
  // at NOW + 1000 and open again, which also removes the ticket's ready time.
  EXPECT_EQ(ready_of(recalled), (std::vector<std::optional<std::int64_t>>{NOW, std::nullopt, std::nullopt}));
  EXPECT_EQ(recalled.bumped_at, std::nullopt);
  EXPECT_EQ(recalled.ready_at, std::nullopt);
  for (const HubTicketLine& l : recalled.lines) EXPECT_FALSE(l.ready_by_done) << *l.line_uuid;
  const json last = reports().back();
  EXPECT_EQ(last["bumped_at"], nullptr);
  EXPECT_EQ(last["ready_lines"], (json{{{"line_uuid", "line-1"}, {"ready_at", time_text(NOW)}}}));
}

TEST_F(HubActions, EveryActionTakesANewSeqEvenWhenItChangesNothing) {
  // The cases share one ticket and run in this order. Bump must stay last, since a ready call on a
  // bumped ticket is refused with kitchen_ticket_done.
  const struct {
    const char* action;
    std::function<std::expected<HubTicket, errors::PosError>(till::Till&, std::int64_t)> run;
  } cases[] = {
      {"ready []",
       [](till::Till& t, std::int64_t at) {
         return kitchen_screen::hub_ready_action(t, kScreen, "t-1", {.line_uuids = Lines({}), .ready = true}, at);
       }},
      {"recall",
       [](till::Till& t, std::int64_t at) { return kitchen_screen::hub_recall_action(t, kScreen, "t-1", {}, at); }},
      {"printed",
       [](till::Till& t, std::int64_t at) { return kitchen_screen::hub_printed_action(t, "till-b", "t-1", at); }},
      {"print-instead",
       [](till::Till& t, std::int64_t at) {
         return kitchen_screen::hub_print_instead_action(t, kSender, "t-1", {}, at);
       }},
      {"bump",
       [](till::Till& t, std::int64_t at) { return kitchen_screen::hub_bump_action(t, kScreen, "t-1", {}, at); }},
  };
  std::int64_t seq = hub("t-1").seq;
  for (const auto& c : cases) {
    // The second round repeats an action whose effect is already in place, yet must still take the
    // next number. Five actions run twice move the ticket from seq 1 to seq 11.
    for (int i = 0; i < 2; ++i) {
      auto got = c.run(*till, NOW + 1000 * (i + 1));
      ASSERT_TRUE(got.has_value()) << c.action << ": " << got.error().message();
      EXPECT_EQ(got->seq, ++seq) << c.action << " #" << i + 1;
    }
  }
}

TEST_F(HubActions, PrintInsteadHandsTheTicketOverAndPrintedKeepsTheFirstPrint) {
  const HubTicket handed = kitchen_screen::hub_print_instead_action(*till, kSender, "t-1", {}, NOW).value();
  EXPECT_FALSE(handed.on_screen);
  EXPECT_EQ(handed.print_device_uuid, std::nullopt) << "an empty body names no till";
  // A second hand-over is accepted and fills in the till that the first one left open.
  EXPECT_EQ(kitchen_screen::hub_print_instead_action(*till, kSender, "t-1", {"till-b"}, NOW).value().print_device_uuid,
            "till-b");

  EXPECT_EQ(kitchen_screen::hub_printed_action(*till, "till-b", "t-1", NOW + 1000).value().printed_at, NOW + 1000);
  const HubTicket twice = kitchen_screen::hub_printed_action(*till, "till-b", "t-1", NOW + 2000).value();

  // The first print time stands, although the repeated call still records who made it.
  EXPECT_EQ(twice.printed_at, NOW + 1000);
  EXPECT_EQ(twice.updated_by_device_uuid, "till-b");
  // Handing over and printing are not part of the reported state, which consists of the bump time,
  // the ready time and the ready lines.
  EXPECT_TRUE(reports().empty()) << "nothing ready yet";
  EXPECT_EQ(reported_state("t-1"), std::nullopt);
}

TEST_F(HubActions, StaffNamesAreClippedAndTheTillsActionsClearThem) {
  const struct {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  } cases[] = {
      {std::string(100, 'j'), std::string(80, 'j')},
      {"  Juma Mwangi ", "Juma Mwangi"},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recall("t-1", NOW, {.staff_name = c.given}).updated_by_staff_name, c.stored) << c.given.value_or("none");
  }
  // A name is written first, so the empty one afterwards proves that the action cleared it and not
  // merely that none was ever set.
  recall("t-1", NOW, {.staff_name = "Juma"});
  EXPECT_EQ(kitchen_screen::hub_print_instead_action(*till, kSender, "t-1", {}, NOW).value().updated_by_staff_name,
            std::nullopt);
  recall("t-1", NOW, {.staff_name = "Juma"});
  EXPECT_EQ(kitchen_screen::hub_printed_action(*till, kSender, "t-1", NOW).value().updated_by_staff_name, std::nullopt);
}

TEST_F(HubActions, AChangeWithoutAnActorIsStoredUnreportedUntilOneComes) {
  HubTicketPost lone = post("t-lone");
  // With neither a waiter on the ticket nor staff in the request there is nobody to report the
  // change as.
  lone.waiter_staff_uuid.reset();
  store(lone);

  EXPECT_EQ(ready("t-lone", std::nullopt, true, NOW + 1000).ready_at, NOW + 1000);
  EXPECT_TRUE(reports().empty());
  // The state must not be remembered as reported here. If it were, the ready time would count as
  // already sent.
  EXPECT_EQ(reported_state("t-lone"), std::nullopt);

  bump("t-lone", NOW + 2000, {.staff_uuid = "staff-9"});

  // One report carries both changes: the ready time held back at NOW + 1000 and the bump at NOW +
  // 2000.
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0]["ready_at"], time_text(NOW + 1000));
  EXPECT_EQ(reports()[0]["bumped_at"], time_text(NOW + 2000));
  EXPECT_EQ(reports()[0]["ready_lines"].size(), 1u);
}

TEST_F(HubActions, UnknownTicketsAndAWaitingStoreRefuseEveryAction) {
  const auto run_all = [&](const std::string& uuid) {
    return std::vector<std::string>{
        failure(kitchen_screen::hub_ready_action(*till, kScreen, uuid, {.ready = true}, NOW)),
        failure(kitchen_screen::hub_bump_action(*till, kScreen, uuid, {}, NOW)),
        failure(kitchen_screen::hub_recall_action(*till, kScreen, uuid, {}, NOW)),
        failure(kitchen_screen::hub_print_instead_action(*till, kSender, uuid, {}, NOW)),
        failure(kitchen_screen::hub_printed_action(*till, "till-b", uuid, NOW)),
    };
  };
  // One entry per action, five in all, each giving the same code for a ticket that is not stored.
  EXPECT_EQ(run_all("t-none"), std::vector<std::string>(5, "kitchen_ticket_unknown"));

  const HubTicket before = hub("t-1");
  till->opened().value()->migration_pending = true;
  EXPECT_EQ(run_all("t-1"), std::vector<std::string>(5, "migration_pending"));
  till->opened().value()->migration_pending = false;
  // The whole ticket is compared, so even a changed editor, update time or sequence number would
  // count as a write that slipped through.
  EXPECT_EQ(hub("t-1"), before);
}

}  // namespace

}  // namespace hub_ticket_actions_test
