#pragma once
// Parties waiting for a table. Each row keeps the back office's last word (the server columns) beside
// what this till did and has not yet seen confirmed (the local_* columns); a read merges the two.
//
// Every write but the first-download prune ends by raising the reservations flag
// (repo::reservations::mark_changed). Writes run inside the caller's write transaction; nothing here
// begins or commits. A uuid without a row is no error for any write.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::waitlist {

// One entry as the till shows it. While a mutation for it is unsent the till's own status, count,
// reservation and bill show over the server's.
struct WaitlistEntry {
  std::string uuid;
  std::string status;  // "waiting", "notified", "seated", "removed" or "left"
  std::string source;  // "till" for entries made on a till
  std::string guest_name;
  std::optional<std::string> customer_uuid;
  std::optional<std::string> phone;
  std::int64_t party_size = 0;
  std::optional<std::int64_t> quoted_wait_minutes;
  std::optional<std::string> area_preference;
  std::optional<std::string> notes;
  std::int64_t notify_count = 0;
  std::int64_t added_at = 0;                 // ms since 1970
  std::optional<std::int64_t> notified_at;   // the later of the server's and this till's last notice
  std::optional<std::int64_t> seated_at;
  std::optional<std::string> reservation_uuid;
  std::optional<std::string> sale_uuid;
  bool waiting_to_send = false;  // an unsent or deferred mutation names it, or it exists only here
  bool created_locally = false;

  bool operator==(const WaitlistEntry&) const = default;
};

// A party added on this till. The texts are borrowed from the caller for the call.
struct NewWaitlistEntry {
  std::string_view uuid;
  std::string_view guest_name;
  std::optional<std::string_view> customer_uuid;
  std::optional<std::string_view> phone;
  std::int64_t party_size = 0;
  std::optional<std::int64_t> quoted_wait_minutes;
  std::optional<std::string_view> area_preference;
  std::optional<std::string_view> notes;
  std::int64_t added_at = 0;
};

// What a step taken on this till (tell, seat, remove) leaves in the local columns.
struct WaitlistLocalState {
  std::string local_status;
  std::int64_t local_notify_count = 0;
  std::optional<std::int64_t> local_notified_at{};       // none keeps the stored value
  std::optional<std::string> local_reservation_uuid{};  // none keeps the stored value
  std::optional<std::string> local_sale_uuid{};         // none keeps the stored value
};

// Reads.

// Entries added at or after `since` (ms), by added_at, then uuid.
std::expected<std::vector<WaitlistEntry>, db::DbError> entries_since(db::Connection& conn, std::int64_t since);
std::expected<std::optional<WaitlistEntry>, db::DbError> entry(db::Connection& conn, std::string_view uuid);
// Maps a row of the entry reads above (their fixed column list) and merges server and local state.
std::expected<WaitlistEntry, db::DbError> entry_from_row(const db::Statement& stmt);
// client_created_at of the newest unsent "waitlist.notified" in the outbox for the entry; deferred
// mutations do not count.
std::expected<std::optional<std::int64_t>, db::DbError> last_unsent_notify_at(db::Connection& conn,
                                                                              std::string_view uuid);
// last_unsent_notify_at of every entry an unsent "waitlist.notified" names, by entry uuid, with one read.
std::expected<std::unordered_map<std::string, std::optional<std::int64_t>>, db::DbError> last_unsent_notices(
    db::Connection& conn);

// Writes of the waitlist operations.

// A party made here: waiting, source "till", and created_locally until the back office confirms it.
// An existing uuid fails.
std::expected<void, db::DbError> insert_local(db::Connection& conn, const NewWaitlistEntry& entry);
std::expected<void, db::DbError> set_local_state(db::Connection& conn, std::string_view uuid,
                                                 const WaitlistLocalState& state, std::int64_t changed_at);
// All six local columns to NULL.
std::expected<void, db::DbError> clear_local_state(db::Connection& conn, std::string_view uuid);
// Deletes the entry only while it exists on this till alone; a confirmed entry stays.
std::expected<void, db::DbError> remove_local(db::Connection& conn, std::string_view uuid);

// Sync hooks.

// Rebuilds the local columns from the entry's unsent notified/seated/removed mutations in device order,
// starting from the server's status and count; clears them when none is left. A payload that is not
// JSON fails with the JSON error and writes nothing. No row: nothing happens.
std::expected<void, db::DbError> replay_pending(db::Connection& conn, std::string_view uuid);
// The back office's answer to one waitlist mutation of `kind`, written into the server columns. The count
// never goes down; a rising count of a notice takes this till's notice time. A result without
// "waitlist_entry_uuid" writes nothing.
std::expected<void, db::DbError> apply_result(db::Connection& conn, std::string_view kind,
                                              const nlohmann::json& result);

}  // namespace repo::waitlist
