/*
 * Pins the exact JSON text written for reservations, waitlist entries and the lists around them,
 * so a renamed, moved or dropped key fails a test. Two builders supply fixed records and the tests
 * mostly compare whole texts, because key order is part of the form. The list tests splice in the
 * record's own serialize() output, so they check the wrapper and lean on the record tests for the
 * contents.
 */
#include "records/booking_views.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace booking_views_test {

namespace {

using Ordered = nlohmann::ordered_json;

// Fields left unassigned keep their defaults and appear in the expected text as null, false or 0;
// setting another one here changes the first test's string.
ReservationView walk_in() {
  ReservationView r;
  r.uuid = "r1";
  r.reference = "BK-0001";
  r.status = "seated";
  r.status_words = "Seated";
  r.source = "walk_in";
  r.day = "today";
  r.local_date = "2026-12-17";
  r.local_time = "19:30";
  r.party_size = 4;
  r.arrived_count = 4;
  r.guest_name = "Wambui";
  r.table_uuids = {"t1", "t2"};
  r.table_names = {"Table 1", "Table 2"};
  r.sale_uuid = "s1";
  r.waitlist_entry_uuid = "w1";
  return r;
}

WaitlistEntryView waiting_entry() {
  WaitlistEntryView w;
  w.uuid = "w1";
  w.status = "waiting";
  w.status_words = "Waiting";
  w.source = "till";
  w.guest_name = "Kamau";
  w.phone = "254711000000";
  w.party_size = 2;
  w.quoted_wait_minutes = 15;
  w.added_clock = "19:05";
  w.added_at = 1700000000000;
  w.can_notify = true;
  w.can_seat = true;
  w.can_remove = true;
  return w;
}

TEST(ReservationViewForm, WithoutAPackageWritesNullThenTheWaitlistEntry) {
  EXPECT_EQ(walk_in().serialize(),
            R"({"uuid":"r1","reference":"BK-0001","status":"seated","status_words":"Seated","source":"walk_in",)"
            R"("day":"today","local_date":"2026-12-17","local_time":"19:30","party_size":4,"arrived_count":4,)"
            R"("guest_name":"Wambui","phone":null,"customer_uuid":null,"occasion":null,"occasion_label":null,)"
            R"("birthday":false,"allergies":null,"special_requests":null,"area_preference":null,)"
            R"("running_late":false,"table_uuids":["t1","t2"],"table_names":["Table 1","Table 2"],)"
            R"("sale_uuid":"s1","deposit_paid_cents":0,"deposit_due_cents":0,"birthday_treat":null,)"
            R"("can_arrive":false,"can_seat":false,"can_no_show":false,"waiting_to_send":false,"package":null,)"
            R"("waitlist_entry_uuid":"w1"})");
}

TEST(ReservationViewForm, WithAPackageWritesItsObjectThenTheWaitlistEntry) {
  ReservationView view = walk_in();
  // Values are positional, so they must follow the struct's member order: 40 heads at 150000 give
  // the 6000000 total, and nullopt becomes final_numbers_by null.
  view.package = ReservationPackageView{"Harusi", 40, 150000, 6000000, true, std::nullopt, false};
  view.waitlist_entry_uuid.reset();
  const std::string text = view.serialize();
  // The leading comma and the closing brace of the searched text pin package as a later key and
  // waitlist_entry_uuid as the last one, still written as null after the reset.
  EXPECT_NE(text.find(R"(,"package":{"name":"Harusi","head_count":40,"price_per_head_cents":150000,)"
                      R"("total_cents":6000000,"final_numbers_locked":true,"final_numbers_by":null,)"
                      R"("lines_on_bill":false},"waitlist_entry_uuid":null})"),
            std::string::npos)
      << text;

  // write() appends, so it must leave the text already in answer alone and add no separator of its
  // own; otherwise the combined text would not parse to the same reservation.
  std::string answer = R"({"reservation":)";
  view.write(answer);
  answer += R"(,"tab":null})";
  EXPECT_EQ(Ordered::parse(answer)["reservation"], Ordered::parse(text));
}

TEST(WaitlistEntryViewForm, WritesEveryFieldInOrderWithNulls) {
  EXPECT_EQ(waiting_entry().serialize(),
            R"({"uuid":"w1","status":"waiting","status_words":"Waiting","source":"till","guest_name":"Kamau",)"
            R"("phone":"254711000000","party_size":2,"quoted_wait_minutes":15,"area_preference":null,"notes":null,)"
            R"("added_clock":"19:05","added_at":1700000000000,"notify_count":0,"told_clock":null,)"
            R"("next_notice_at":null,"notice_waiting_to_send":false,"can_notify":true,"can_seat":true,)"
            R"("can_remove":true,"reservation_uuid":null,"sale_uuid":null,"place":null,"waiting_to_send":false})");
}

TEST(BookingLists, EmptyListsAreEmptyArraysAfterTheDatesOrBeforeZeroCounts) {
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((ReservationsView{"2026-12-17", "2026-12-18", {}}.serialize()),
            R"({"today":"2026-12-17","tomorrow":"2026-12-18","reservations":[]})");
  EXPECT_EQ(WaitlistView{}.serialize(), R"({"entries":[],"waiting":0,"waiting_covers":0,"seated":0})");

  const ReservationsView reservations{"2026-12-17", "2026-12-18", {walk_in()}};
  EXPECT_EQ(reservations.serialize(),
            R"({"today":"2026-12-17","tomorrow":"2026-12-18","reservations":[)" + walk_in().serialize() + "]}");
  // The counts are given by hand to agree with the one entry: 1 waiting, 2 covers from its
  // party_size, 0 seated.
  const WaitlistView waitlist{{waiting_entry()}, 1, 2, 0};
  EXPECT_EQ(waitlist.serialize(),
            R"({"entries":[)" + waiting_entry().serialize() + R"(],"waiting":1,"waiting_covers":2,"seated":0})");
}

}  // namespace

}  // namespace booking_views_test
