#pragma once
// Reservations and waitlist entries as the booking screens show them, and the two lists those screens
// read. Written only, compact, every key in field order and an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ReservationPackageView {
  std::string name;
  std::int64_t head_count = 0;
  std::int64_t price_per_head_cents = 0;
  std::int64_t total_cents = 0;
  bool final_numbers_locked = false;
  std::optional<std::string> final_numbers_by;
  bool lines_on_bill = false;

  bool operator==(const ReservationPackageView&) const = default;
};

struct ReservationView {
  std::string uuid;
  std::string reference;
  std::string status;
  std::string status_words;
  std::string source;
  std::string day;  // "today" or "tomorrow"
  std::string local_date;
  std::string local_time;
  std::int64_t party_size = 0;
  std::int64_t arrived_count = 0;
  std::string guest_name;
  std::optional<std::string> phone;
  std::optional<std::string> customer_uuid;
  std::optional<std::string> occasion;
  std::optional<std::string> occasion_label;
  bool birthday = false;
  std::optional<std::string> allergies;
  std::optional<std::string> special_requests;
  std::optional<std::string> area_preference;
  bool running_late = false;
  std::vector<std::string> table_uuids;
  std::vector<std::string> table_names;  // same order as table_uuids
  std::optional<std::string> sale_uuid;
  std::int64_t deposit_paid_cents = 0;
  std::int64_t deposit_due_cents = 0;
  std::optional<std::string> birthday_treat;  // as shown
  bool can_arrive = false;
  bool can_seat = false;
  bool can_no_show = false;
  bool waiting_to_send = false;  // a change of this till not yet accepted by the back office
  std::optional<ReservationPackageView> package;
  std::optional<std::string> waitlist_entry_uuid;

  std::string serialize() const;
  // Appends the view to an answer being written ("record_walk_in").
  void write(std::string& out) const;

  bool operator==(const ReservationView&) const = default;
};

struct WaitlistEntryView {
  std::string uuid;
  std::string status;
  std::string status_words;
  std::string source;
  std::string guest_name;
  std::optional<std::string> phone;
  std::int64_t party_size = 0;
  std::optional<std::int64_t> quoted_wait_minutes;
  std::optional<std::string> area_preference;
  std::optional<std::string> notes;
  std::string added_clock;  // local clock time, as shown
  std::int64_t added_at = 0;
  std::int64_t notify_count = 0;
  std::optional<std::string> told_clock;
  std::optional<std::int64_t> next_notice_at;
  bool notice_waiting_to_send = false;
  bool can_notify = false;
  bool can_seat = false;
  bool can_remove = false;
  std::optional<std::string> reservation_uuid;  // the walk-in made when the party was seated
  std::optional<std::string> sale_uuid;
  std::optional<std::string> place;
  bool waiting_to_send = false;

  std::string serialize() const;

  bool operator==(const WaitlistEntryView&) const = default;
};

// Today's and tomorrow's reservations, with the two branch dates.
struct ReservationsView {
  std::string today;
  std::string tomorrow;
  std::vector<ReservationView> reservations;

  std::string serialize() const;

  bool operator==(const ReservationsView&) const = default;
};

struct WaitlistView {
  std::vector<WaitlistEntryView> entries;
  std::int64_t waiting = 0;
  std::int64_t waiting_covers = 0;
  std::int64_t seated = 0;

  std::string serialize() const;

  bool operator==(const WaitlistView&) const = default;
};
