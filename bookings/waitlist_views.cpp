/*
 * Builds what the bookings screen shows of the waitlist from stored entries. The day's list and
 * the lookup by uuid both open the till, then load the settings and read the entries inside a
 * single db.read call. Both pass through entry_view, which adds clock texts, the sale's place and
 * the flags for what may still be done. is_active is the shared test behind those flags, the
 * waiting counts and the refusal in require_active, so a change to it moves all of them together.
 */
#include "bookings/waitlist_views.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "bookings/reservation_views.hpp"
#include "core/db_errors.hpp"
#include "core/place_of_sale.hpp"
#include "pricing/local_time.hpp"
#include "records/lower_case.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace waitlist_ops {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// Reads year, month and day as numbers and then checks them against the calendar. "2025-02-30"
// yields three numbers but fails ok(), so it gives none, as does text with fewer than three
// numbers. Anything after the day is ignored.
std::optional<std::chrono::year_month_day> date_of(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0;
  if (std::sscanf(text.c_str(), "%d-%u-%u", &year, &month, &day) != 3) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

bool is_active(const repo::waitlist::WaitlistEntry& entry) {
  return entry.status == "waiting" || entry.status == "notified";
}

std::int64_t business_day_start(const settings::Settings& settings, std::int64_t now_ms) {
  const auto date = date_of(restaurant_ops::business_date(settings, now_ms));
  // Without a readable day start the day begins at local midnight. A start of 240 minutes puts the
  // reading below at 04:00 on the business date.
  const int start = restaurant_ops::day_start_minutes(settings.business_day_starts_at).value_or(0);
  // An unreadable business date still gives a usable bound, 86,400,000 ms before now, so the list
  // shows recent parties instead of failing.
  if (!date) return now_ms - kDayMs;
  // The minutes are added to the calendar date as wall clock time, and only then does the zone
  // turn the reading into an instant. Adding them to the instant of local midnight would be off by
  // the shift on a day when the clocks change before the start.
  const std::chrono::local_time<std::chrono::nanoseconds> reading{
      std::chrono::local_days{*date}.time_since_epoch() + std::chrono::minutes{start}};
  const auto instant = settings.zone().instant_at(reading);
  if (!instant) return now_ms - kDayMs;
  return pricing::unix_ms(*instant);
}

std::string entry_status_words(const settings::Settings& settings, const repo::waitlist::WaitlistEntry& entry) {
  const std::string& status = entry.status;
  if (status == "waiting") return "Waiting";
  if (status == "notified") {
    // A told entry without a stored time gets the words alone, since there is no clock text to
    // add.
    if (!entry.notified_at) return "Table ready";
    return "Table ready, told at " + reservation_ops::format_local_time(settings, *entry.notified_at);
  }
  if (status == "seated") return "Seated";
  if (status == "removed") return "Taken off the list";
  if (status == "left") return "Left";
  std::string words = status;
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

std::expected<void, errors::PosError> require_active(const settings::Settings& settings,
                                                     const repo::waitlist::WaitlistEntry& entry) {
  if (is_active(entry)) return {};
  // Active entries have returned by now, so the "Waiting" and "Table ready" texts never reach this
  // error; a seated entry gives "seated".
  return std::unexpected(
      errors::PosError(errors::kinds::WaitlistCannotChange{utf8::to_lower(entry_status_words(settings, entry))}));
}

std::expected<WaitlistEntryView, errors::PosError> entry_view(db::Connection& conn, const settings::Settings& settings,
                                                              const repo::waitlist::WaitlistEntry& entry) {
  // Costs one more query per call, which suits a single entry; the list passes the notice in
  // through the other overload.
  VORLEK_TRY_AS(const auto unsent_notice, repo::waitlist::last_unsent_notify_at(conn, entry.uuid), errors::from_db);
  return entry_view(conn, settings, entry, unsent_notice);
}

std::expected<WaitlistEntryView, errors::PosError> entry_view(db::Connection& conn, const settings::Settings& settings,
                                                              const repo::waitlist::WaitlistEntry& entry,
                                                              const std::optional<std::int64_t>& unsent_notice) {
  const bool active = is_active(entry);
  WaitlistEntryView view;
  view.uuid = entry.uuid;
  view.status = entry.status;
  view.status_words = entry_status_words(settings, entry);
  view.source = entry.source;
  view.guest_name = entry.guest_name;
  view.phone = entry.phone;
  view.party_size = entry.party_size;
  view.quoted_wait_minutes = entry.quoted_wait_minutes;
  view.area_preference = entry.area_preference;
  view.notes = entry.notes;
  view.added_clock = reservation_ops::format_local_time(settings, entry.added_at);
  view.added_at = entry.added_at;
  view.notify_count = entry.notify_count;
  if (entry.notified_at) view.told_clock = reservation_ops::format_local_time(settings, *entry.notified_at);
  // Set only while another notice is still possible, and also when that moment has already passed.
  // An entry told twice, last at 1,000,000, gives 1,120,000; after the fifth notice it stays
  // empty.
  if (active && entry.notify_count < kMaxNotices && entry.notified_at) {
    view.next_notice_at = *entry.notified_at + kNoticeGapMs;
  }
  view.notice_waiting_to_send = unsent_notice.has_value();
  // This flag covers only the status and the count. The two-minute gap and an unsent notice show
  // in next_notice_at and notice_waiting_to_send.
  view.can_notify = active && entry.notify_count < kMaxNotices;
  view.can_seat = active;
  view.can_remove = active;
  view.reservation_uuid = entry.reservation_uuid;
  view.sale_uuid = entry.sale_uuid;
  // This uses conn, so a view must be built while the read is open. An error here fails the whole
  // view, and in waitlist_view the whole list.
  VORLEK_TRY(view.place, reservation_ops::place_of_sale(conn, entry.sale_uuid));
  view.waiting_to_send = entry.waiting_to_send;
  return view;
}

std::expected<WaitlistView, errors::PosError> waitlist_view(till::Till& till) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<WaitlistView, errors::PosError> {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    const std::int64_t since = business_day_start(settings, time_util::now_ms());
    VORLEK_TRY_AS(const auto entries, repo::waitlist::entries_since(conn, since), errors::from_db);
    // The unsent notices of all entries with one read, not one read of the outbox per entry.
    VORLEK_TRY_AS(const auto notices, repo::waitlist::last_unsent_notices(conn), errors::from_db);
    WaitlistView list;
    list.entries.reserve(entries.size());
    for (const auto& entry : entries) {
      const auto notice = notices.find(entry.uuid);
      VORLEK_TRY(WaitlistEntryView view,
                 entry_view(conn, settings, entry, notice == notices.end() ? std::nullopt : notice->second));
      list.entries.push_back(std::move(view));
      // Told parties count as waiting. A waiting party of 2, a told party of 4, a seated party of
      // 3 and one of 5 that left give waiting 2, waiting_covers 6 and seated 1.
      if (is_active(entry)) {
        ++list.waiting;
        list.waiting_covers += entry.party_size;
      } else if (entry.status == "seated") {
        ++list.seated;
      }
    }
    return list;
  });
}

// Looks the entry up by uuid with no bound on the business day, so an entry too old for the list
// can still be viewed.
std::expected<WaitlistEntryView, errors::PosError> entry_view_by_uuid(till::Till& till, std::string_view uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<WaitlistEntryView, errors::PosError> {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    VORLEK_TRY_AS(const auto entry, repo::waitlist::entry(conn, uuid), errors::from_db);
    if (!entry) return std::unexpected(errors::PosError(errors::kinds::WaitlistEntryNotFound{}));
    return entry_view(conn, settings, *entry);
  });
}

}  // namespace waitlist_ops
