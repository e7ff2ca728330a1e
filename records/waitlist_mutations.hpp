#pragma once
// Payloads of the waitlist mutations the till queues for the back office once a party is told, seated
// or taken off the list. Each names its entry in "waitlist_entry_uuid"; the waitlist store reads them
// back leniently when it replays what is still unsent.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/record_json.hpp"

// The party was told that their table is ready.
struct WaitlistNotified {
  static constexpr std::string_view kind = "waitlist.notified";
  std::string waitlist_entry_uuid;
  std::int64_t notify_count = 0;  // the count after this notice

  bool operator==(const WaitlistNotified&) const = default;
};

// The party was seated: the walk-in reservation made for them and the bill opened at their table.
struct WaitlistSeated {
  static constexpr std::string_view kind = "waitlist.seated";
  std::string waitlist_entry_uuid;
  std::string reservation_uuid;
  std::string sale_uuid;
  std::vector<std::string> table_uuids;

  bool operator==(const WaitlistSeated&) const = default;
};

// The party left the list; `reason` is "left" or "removed" and becomes the entry's status.
struct WaitlistRemoved {
  static constexpr std::string_view kind = "waitlist.removed";
  std::string waitlist_entry_uuid;
  std::string reason;

  bool operator==(const WaitlistRemoved&) const = default;
};

template <>
struct json::Table<WaitlistNotified> {
  static constexpr std::string_view name = "struct WaitlistNotified";
  static constexpr auto fields = std::tuple{
      json::field("waitlist_entry_uuid", &WaitlistNotified::waitlist_entry_uuid),
      json::field("notify_count", &WaitlistNotified::notify_count),
  };
};

template <>
struct json::Table<WaitlistSeated> {
  static constexpr std::string_view name = "struct WaitlistSeated";
  static constexpr auto fields = std::tuple{
      json::field("waitlist_entry_uuid", &WaitlistSeated::waitlist_entry_uuid),
      json::field("reservation_uuid", &WaitlistSeated::reservation_uuid),
      json::field("sale_uuid", &WaitlistSeated::sale_uuid),
      json::field("table_uuids", &WaitlistSeated::table_uuids),
  };
};

template <>
struct json::Table<WaitlistRemoved> {
  static constexpr std::string_view name = "struct WaitlistRemoved";
  static constexpr auto fields = std::tuple{
      json::field("waitlist_entry_uuid", &WaitlistRemoved::waitlist_entry_uuid),
      json::field("reason", &WaitlistRemoved::reason),
  };
};
