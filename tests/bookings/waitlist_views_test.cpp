/*
 * Checks how stored waitlist entries become what staff read: status words, clocks in the branch's
 * time zone, the actions on offer and the list for one business day. The first test gives
 * business_day_start fixed times, and WaitlistEntryViews builds views from single rows with fixed
 * settings. WaitlistList goes through a till and uses the current time, so its entries are placed
 * relative to the start of the current business day.
 */
#include "bookings/waitlist_views.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/time_util.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/waitlist_fixture.hpp"

namespace waitlist_views_test {

namespace {

using testing_support::ENTRY_UUID;

// Builds settings with just the two values that the day and clock calculations need here. The day
// starts at midnight unless a test says otherwise.
settings::Settings branch(std::string zone, std::string day_starts_at = "00:00") {
  settings::Settings s;
  s.time_zone = std::move(zone);
  s.business_day_starts_at = std::move(day_starts_at);
  return s;
}

// 19:42:10 on 1 May 2024 in Nairobi (UTC+3).
constexpr std::int64_t kToldAt = 1'714'581'730'000;

// The start is the latest day start that is not after the given moment. With 04:00 in Nairobi, the
// exact millisecond of 04:00 already belongs to the new day, and the one before it to the previous
// day.
TEST(WaitlistBusinessDay, StartsAtTheBranchDayStartOfItsBusinessDate) {
  struct Case {
    const char* what;
    std::string zone;
    std::string starts_at;
    std::int64_t now;
    std::int64_t start;
  };
  // A start such as "4am" that is not in hour and minute form counts as midnight, here 00:00 on 2
  // May in Nairobi. The case of -1 is the last millisecond of 1969, whose day began at
  // -86'400'000. Rounding towards zero would give 0 instead, a start later than the moment itself.
  const Case cases[] = {
      // 02:30 on 2 May in Nairobi is still 1 May's business day, begun at 04:00 on 1 May.
      {"before the day start", "Africa/Nairobi", "04:00", 1'714'606'200'000, 1'714'525'200'000},
      {"at the day start", "Africa/Nairobi", "04:00", 1'714'611'600'000, 1'714'611'600'000},
      {"a millisecond before it", "Africa/Nairobi", "04:00", 1'714'611'599'999, 1'714'525'200'000},
      {"no time of day", "Africa/Nairobi", "4am", 1'714'606'200'000, 1'714'597'200'000},
      {"midnight", "UTC", "00:00", 1'711'886'400'000, 1'711'843'200'000},
      {"before 1970", "UTC", "00:00", -1, -86'400'000},
      // London skips 01:00-02:00 on 31 March 2024: the last 24 hours.
      {"skipped hour", "Europe/London", "01:30", 1'711'886'400'000, 1'711'800'000'000},
      // and shows 01:00-02:00 twice on 27 October: the earlier, 00:30 UTC.
      {"hour shown twice", "Europe/London", "01:30", 1'730'030'400'000, 1'729'989'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waitlist_ops::business_day_start(branch(c.zone, c.starts_at), c.now), c.start) << c.what;
  }
}

class WaitlistEntryViews : public testing_support::WaitlistTest {
 protected:
  // The entry is added 600'000 ms before kToldAt, at 19:32:10 in Nairobi, which is why the views
  // show "19:32".
  void entry_row(std::string_view status, std::int64_t notify_count, std::optional<std::int64_t> notified_at) {
    ASSERT_TRUE(conn.execute("INSERT INTO waitlist_entries (uuid, status, source, guest_name, party_size, "
                             "notify_count, added_at, notified_at, updated_seq) "
                             "VALUES (?1, ?2, 'staff', 'Achieng', 3, ?3, ?4, ?5, 10)",
                             ENTRY_UUID, status, notify_count, kToldAt - 600'000, notified_at)
                    .has_value());
  }

  // Reads the row again on each call, so a test can change the database or zone_settings and see
  // the new view at once.
  WaitlistEntryView view() {
    auto v = waitlist_ops::entry_view(conn, zone_settings, *read());
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.value_or(WaitlistEntryView{});
  }

  // Gives "active" when the entry may still change, otherwise the error's JSON and message in one
  // string.
  std::string active_check() {
    auto checked = waitlist_ops::require_active(zone_settings, *read());
    return checked ? "active" : checked.error().serialize().dump() + " / " + checked.error().message();
  }

  // A test may replace this before calling view(), which is how one stored row is shown in another
  // time zone.
  settings::Settings zone_settings = branch("Africa/Nairobi");
};

// Waiting and notified are the two statuses that leave a party open to change. Each case checks
// the words, the clocks, the offered actions and the refusal together, so that they cannot drift
// apart.
TEST_F(WaitlistEntryViews, WordsClocksAndWhatMayBeDoneFollowTheStatus) {
  struct Case {
    std::string status;
    std::int64_t count;
    std::optional<std::int64_t> notified_at;
    std::string words;
    std::optional<std::string> told_clock;
    std::optional<std::int64_t> next_notice_at;
    bool can_notify, can_seat_and_remove;
    std::string active_check;
  };
  const auto refused = [](const char* status) {
    return R"({"error":"waitlist_cannot_change","status":")" + std::string(status) + R"("} / that party is )" +
           status + " and cannot be changed here";
  };
  // A notified entry without a time shows plain "Table ready" and no next notice. After five
  // notices, telling is no longer offered but seating and removing are. An ended party keeps its
  // told clock. An unfamiliar status is shown with spaces for underscores and its capitals kept,
  // while the refusal puts it in lower case: "sat at Bar 2" against "sat at bar 2".
  const Case cases[] = {
      {"waiting", 0, std::nullopt, "Waiting", std::nullopt, std::nullopt, true, true, "active"},
      {"notified", 1, std::nullopt, "Table ready", std::nullopt, std::nullopt, true, true, "active"},
      {"notified", 1, kToldAt, "Table ready, told at 19:42", "19:42", kToldAt + 120'000, true, true, "active"},
      {"notified", 5, kToldAt, "Table ready, told at 19:42", "19:42", std::nullopt, false, true, "active"},
      {"seated", 2, kToldAt, "Seated", "19:42", std::nullopt, false, false, refused("seated")},
      {"removed", 0, std::nullopt, "Taken off the list", std::nullopt, std::nullopt, false, false,
       refused("taken off the list")},
      {"left", 1, kToldAt, "Left", "19:42", std::nullopt, false, false, refused("left")},
      {"no_show", 0, std::nullopt, "no show", std::nullopt, std::nullopt, false, false, refused("no show")},
      {"sat_at_Bar_2", 0, std::nullopt, "sat at Bar 2", std::nullopt, std::nullopt, false, false,
       refused("sat at bar 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + std::to_string(c.count));
    // All cases use the same uuid, so the previous row has to go before the next is inserted.
    ASSERT_TRUE(conn.execute("DELETE FROM waitlist_entries").has_value());
    entry_row(c.status, c.count, c.notified_at);
    const WaitlistEntryView v = view();
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.status_words, c.words);
    EXPECT_EQ(waitlist_ops::entry_status_words(zone_settings, *read()), c.words);
    EXPECT_EQ(v.told_clock, c.told_clock);
    EXPECT_EQ(v.next_notice_at, c.next_notice_at);
    EXPECT_EQ(v.can_notify, c.can_notify);
    EXPECT_EQ(v.can_seat, c.can_seat_and_remove);
    EXPECT_EQ(v.can_remove, c.can_seat_and_remove);
    EXPECT_EQ(v.added_clock, "19:32");
    EXPECT_EQ(v.notify_count, c.count);
    EXPECT_EQ(active_check(), c.active_check);
  }
}

// The same moment is 16:42 in UTC, 19:42 in Nairobi and 12:42 in New York, so a clock left in UTC
// would fail here.
TEST_F(WaitlistEntryViews, ClocksAreTheBranchsNotUtc) {
  entry_row("notified", 1, kToldAt);
  zone_settings = branch("America/New_York");  // UTC-4 in May
  EXPECT_EQ(view().told_clock, "12:42");
  EXPECT_EQ(view().status_words, "Table ready, told at 12:42");
}

// The entry itself still says waiting with no notices, so both flags must come from the queued
// message. Once that message is applied, both clear without any change to the entry.
TEST_F(WaitlistEntryViews, AnUnsentNoticeShowsUntilItLeavesTheOutbox) {
  entry_row("waiting", 0, std::nullopt);
  // The message is queued under the uuid "notice-1", so among the values given here the payload is
  // what ties it to the entry.
  const nlohmann::json payload = {{"waitlist_entry_uuid", ENTRY_UUID}, {"notify_count", 1}};
  queue("m-1", 1, "waitlist.notified", "notice-1", payload, kToldAt);
  EXPECT_TRUE(view().notice_waiting_to_send);
  EXPECT_TRUE(view().waiting_to_send);
  ASSERT_TRUE(conn.execute("UPDATE outbox SET status = 'applied'").has_value());
  EXPECT_FALSE(view().notice_waiting_to_send);
  EXPECT_FALSE(view().waiting_to_send);
}

// The day's list, read through the till at the clock's time.
class WaitlistList : public ::testing::Test, public testing_support::BillTill {
 protected:
  // These settings must match those in day_start(). With a different zone or start time, the
  // entries would be placed around the wrong boundary.
  WaitlistList() {
    restaurant_settings(nlohmann::json::object(),
                        {{"timezone", "Africa/Nairobi"}, {"business_day_starts_at", "04:00"}});
  }

  // Writes an entry with a chosen time added, and optionally the bill it was seated on. No check
  // is made that the bill exists, which one test relies on.
  void entry(const std::string& uuid, std::int64_t added_at, const std::string& status = "waiting",
             std::int64_t party_size = 2, std::optional<std::string> sale_uuid = std::nullopt) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO waitlist_entries (uuid, status, source, guest_name, party_size, added_at, "
                             "sale_uuid, updated_seq) VALUES (?1, ?2, 'staff', 'Guest', ?3, ?4, ?5, 10)",
                             uuid, status, party_size, added_at, sale_uuid)
                    .has_value());
  }

  WaitlistView list() {
    auto v = waitlist_ops::waitlist_view(*till);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.value_or(WaitlistView{});
  }

  std::vector<std::string> uuids(const WaitlistView& v) {
    std::vector<std::string> out;
    for (const auto& e : v.entries) out.push_back(e.uuid);
    return out;
  }

  // Works out the boundary from the current time, since the list has no argument for choosing a
  // day.
  std::int64_t day_start() {
    settings::Settings s = branch("Africa/Nairobi", "04:00");
    return waitlist_ops::business_day_start(s, time_util::now_ms());
  }
};

// One millisecond before the start is already yesterday. Comparing with a default view also checks
// that the counts are zero, not just that the list is empty.
TEST_F(WaitlistList, ADayWithoutEntriesIsEmpty) {
  entry("e-yesterday", day_start() - 1);
  EXPECT_EQ(list(), WaitlistView{});
}

// An entry exactly at the start is included. The two entries at start + 5 are inserted as e-b then
// e-a but listed by uuid. Notified parties count as waiting, giving 2 parties and 4 + 3 = 7
// covers. Parties that left or did not show are listed without being counted.
TEST_F(WaitlistList, ListsTheBusinessDayInOrderAndCountsOnlyWaitingAndSeatedParties) {
  const std::int64_t start = day_start();
  entry("e-b", start + 5, "notified", 4);
  entry("e-a", start + 5, "waiting", 3);
  entry("e-start", start, "seated", 6);
  entry("e-before", start - 1, "waiting", 9);
  entry("e-left", start + 7, "left", 5);
  entry("e-odd", start + 8, "no_show", 7);
  const WaitlistView v = list();
  EXPECT_EQ(uuids(v), (std::vector<std::string>{"e-start", "e-a", "e-b", "e-left", "e-odd"}));
  EXPECT_EQ(v.waiting, 2);
  EXPECT_EQ(v.waiting_covers, 7);
  EXPECT_EQ(v.seated, 1);
}

// The place is looked up through the entry's bill, and paying that bill does not hide it. An entry
// whose bill is not on this till has no place, and neither has one that was never seated.
TEST_F(WaitlistList, PlaceIsThePartysBillOpenOrClosedAndNoneWithoutOne) {
  const std::int64_t start = day_start();
  store_bill("sale-open");
  store_bill("sale-closed");
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-closed'");
  entry("e-1", start + 1, "seated", 2, "sale-open");
  entry("e-2", start + 2, "seated", 2, "sale-closed");
  entry("e-3", start + 3, "seated", 2, "sale-gone");
  entry("e-4", start + 4, "waiting", 2);
  const WaitlistView v = list();
  // Stops the test if the size is wrong, because the lines below index into the list.
  ASSERT_EQ(v.entries.size(), 4u);
  EXPECT_EQ(v.entries[0].place, "Takeaway");
  EXPECT_EQ(v.entries[1].place, "Takeaway");
  EXPECT_EQ(v.entries[2].place, std::nullopt);
  EXPECT_EQ(v.entries[3].place, std::nullopt);
}

// No message is queued here, so created_locally alone is enough to mark the entry as waiting to be
// sent.
TEST_F(WaitlistList, AnEntryMadeHereWaitsToSendUntilTheBackOfficeConfirmsIt) {
  entry("e-1", day_start() + 1);
  exec("UPDATE waitlist_entries SET created_locally = 1");
  EXPECT_TRUE(list().entries.at(0).waiting_to_send);
  exec("UPDATE waitlist_entries SET created_locally = 0");
  EXPECT_FALSE(list().entries.at(0).waiting_to_send);
}

// Looking up one entry is not tied to the business day: this one was added three days before
// today's start and is still found. An unknown uuid is an error with its own code, not an empty
// view.
TEST_F(WaitlistList, OneEntryByUuidAndAnUnknownOne) {
  entry("e-1", day_start() - 86'400'000 * 3);  // any day
  auto found = waitlist_ops::entry_view_by_uuid(*till, "e-1");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->uuid, "e-1");
  auto missing = waitlist_ops::entry_view_by_uuid(*till, "e-none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "waitlist_entry_not_found");
  EXPECT_EQ(missing.error().message(), "that party is not on this POS's waitlist");
}

}  // namespace

}  // namespace waitlist_views_test
