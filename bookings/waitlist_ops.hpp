#pragma once
// Changing the waitlist from the till: putting a party on it, telling them their table is ready, taking
// them off, and seating them at a table (a new bill and a walk-in reservation for them). Each change is
// stored in the entry's local columns and sent to the back office as one waitlist mutation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/waitlist.hpp"
#include "records/booking_views.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace waitlist_ops {

// Texts kept of a new party, in characters.
inline constexpr std::size_t kGuestNameChars = 80;
inline constexpr std::size_t kPhoneChars = 20;
inline constexpr std::size_t kAreaPreferenceChars = 40;
inline constexpr std::size_t kNotesChars = 255;
inline constexpr std::int64_t kMaxPartySize = 200;
inline constexpr std::int64_t kMaxQuotedWaitMinutes = 600;

struct WaitlistAddInput {
  std::int64_t party_size = 0;
  std::optional<std::string> name{};
  std::optional<std::string> phone{};
  std::optional<std::string> customer_uuid{};
  std::optional<std::int64_t> quoted_wait_minutes{};
  std::optional<std::string> area_preference{};
  std::optional<std::string> notes{};

  bool operator==(const WaitlistAddInput&) const = default;
};

struct WaitlistSeatInput {
  std::string waitlist_entry_uuid;
  std::string dining_table_uuid;
  std::optional<std::int64_t> covers{};  // none or 0: the party's size
  std::optional<std::string> tab_name{};  // none or blank: the guest's name

  bool operator==(const WaitlistSeatInput&) const = default;
};

// How a party leaves the list; also the entry's new status.
enum class WaitlistRemovalReason { Left, Removed };
std::string_view removal_reason_text(WaitlistRemovalReason reason);

// Whether the party may be told now, `now_ms` being the time of the notice: fewer than five notices so far,
// none still unsent (`unsent_notice_at`), and two minutes since the last one.
std::expected<void, errors::PosError> check_notice(const settings::Settings& settings,
                                                   const repo::waitlist::WaitlistEntry& entry,
                                                   std::optional<std::int64_t> unsent_notice_at, std::int64_t now_ms);

std::expected<WaitlistEntryView, errors::PosError> add_to_waitlist(till::Till& till, const auth::Session& session,
                                                                   const WaitlistAddInput& input);
std::expected<WaitlistEntryView, errors::PosError> notify_entry(till::Till& till, const auth::Session& session,
                                                                std::string_view entry_uuid);
std::expected<WaitlistEntryView, errors::PosError> remove_entry(till::Till& till, const auth::Session& session,
                                                                std::string_view entry_uuid,
                                                                WaitlistRemovalReason reason);
// Answers the new bill's view.
std::expected<TabView, errors::PosError> seat_entry(till::Till& till, const auth::Session& session,
                                                    const WaitlistSeatInput& input);

}  // namespace waitlist_ops
