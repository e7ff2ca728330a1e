#pragma once
// The till's waitlist as the bookings screen shows it: the words for an entry's status, the business day
// that bounds the list, one entry's view and the day's list with its counts. Nothing here writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/waitlist.hpp"
#include "records/booking_views.hpp"

namespace waitlist_ops {

// A party may be told again this long after its last notice, and at most this many times.
inline constexpr std::int64_t kNoticeGapMs = 120'000;
inline constexpr std::int64_t kMaxNotices = 5;

// Waiting or told: the entry may still be told, seated or taken off the list.
bool is_active(const repo::waitlist::WaitlistEntry& entry);

// Ms since 1970 of the start of the business day holding `now_ms` (the branch's day start on its business
// date). A day start the clock skips gives the last 24 hours; one shown twice, the earlier instant.
std::int64_t business_day_start(const settings::Settings& settings, std::int64_t now_ms);

// "Waiting", "Table ready, told at 19:42", "Taken off the list" ...; an unknown status with blanks for "_".
std::string entry_status_words(const settings::Settings& settings, const repo::waitlist::WaitlistEntry& entry);

// waitlist_cannot_change, with the entry's words in lower case, unless the entry is active.
std::expected<void, errors::PosError> require_active(const settings::Settings& settings,
                                                     const repo::waitlist::WaitlistEntry& entry);

std::expected<WaitlistEntryView, errors::PosError> entry_view(db::Connection& conn, const settings::Settings& settings,
                                                              const repo::waitlist::WaitlistEntry& entry);
// As above, with the entry's last unsent notice already read (repo::waitlist::last_unsent_notices).
std::expected<WaitlistEntryView, errors::PosError> entry_view(db::Connection& conn, const settings::Settings& settings,
                                                              const repo::waitlist::WaitlistEntry& entry,
                                                              const std::optional<std::int64_t>& unsent_notice);

// The entries of the current business day by added time, then uuid, with their counts. Needs no session.
std::expected<WaitlistView, errors::PosError> waitlist_view(till::Till& till);

// waitlist_entry_not_found when the till does not hold the entry.
std::expected<WaitlistEntryView, errors::PosError> entry_view_by_uuid(till::Till& till, std::string_view uuid);

}  // namespace waitlist_ops
