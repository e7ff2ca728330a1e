#pragma once
// The queue of changes the back office must learn of: the outbox and the mutations deferred until their kind
// can be sent. Writes run inside the caller's write transaction; nothing here begins or commits.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"

namespace repo::outbox {

// What a caller queues. client_created_at and created_at are ms since 1970.
struct NewMutation {
  std::string mutation_uuid;
  std::string kind;
  std::string entity_uuid;
  std::optional<std::string> depends_on_entity_uuid;
  std::string actor_staff_uuid;
  std::int64_t client_created_at = 0;
  std::optional<std::int64_t> catalogue_seq;  // change-stream cursor when queued; none before the first pull
  nlohmann::json payload = nlohmann::json::object();
  std::int64_t created_at = 0;

  bool operator==(const NewMutation&) const = default;
};

// One deferred_mutations row; the same fields as NewMutation so it goes into the outbox unchanged.
struct DeferredMutation : NewMutation {
  bool operator==(const DeferredMutation&) const = default;
};

// Stored as the lower-case word.
class OutboxStatus {
 public:
  enum Value { Pending, Sending, Applied, Duplicate, Rejected, Held };
  constexpr OutboxStatus(Value v = Pending) : value_(v) {}
  constexpr operator Value() const { return value_; }

  // Exact match of one of the six words; anything else is none.
  static std::optional<OutboxStatus> parse(std::string_view text);
  std::string_view as_str() const;

 private:
  Value value_;
};

// One outbox row. server_answered and superseded_by are read by the operations that need them.
struct OutboxEntry {
  std::string mutation_uuid;
  std::int64_t device_seq = 0;
  std::string kind;
  std::string entity_uuid;
  std::optional<std::string> depends_on_entity_uuid;
  std::string actor_staff_uuid;
  std::int64_t client_created_at = 0;
  std::optional<std::int64_t> catalogue_seq;
  nlohmann::json payload;
  std::int64_t created_at = 0;
  OutboxStatus status;
  std::int64_t attempts = 0;
  std::optional<std::int64_t> next_attempt_at;
  std::optional<std::string> last_error_code;
  std::optional<std::string> last_error_message;
  std::optional<nlohmann::json> server_result;
  std::vector<std::string> warnings;
  std::optional<std::int64_t> applied_at;

  bool operator==(const OutboxEntry&) const = default;
};

struct EnqueueOutcome {
  struct Queued {
    std::int64_t device_seq = 0;
    bool operator==(const Queued&) const = default;
  };
  struct Deferred {
    bool operator==(const Deferred&) const = default;
  };
  std::variant<Queued, Deferred> value;

  bool operator==(const EnqueueOutcome&) const = default;
};

// The mutation kinds pushed to the back office.
inline constexpr std::array<std::string_view, 42> SENDABLE_KINDS = {
    "sale.recorded",
    "sale.voided",
    "return.recorded",
    "customer.created",
    "customer.updated",
    "till_movement.recorded",
    "stock.adjusted",
    "stock.counted",
    "device.status",
    "device.audit",
    "shift.opened",
    "cash_event.recorded",
    "shift.closed",
    "deposit.refunded",
    "tab.opened",
    "tab.lines_added",
    "tab.lines_sent",
    "tab.line_voided",
    "tab.line_quantity_changed",
    "tab.moved",
    "tab.details_changed",
    "tab.merged",
    "tab.waiter_changed",
    "tab.customer_set",
    "tab.split",
    "tab.bill_printed",
    "tab.paid",
    "tab.left_unpaid",
    "tab.voided",
    "tab.ticket_reprinted",
    "order_ticket.updated",
    "item.sold_out",
    "item.back_on",
    "reservation.arrived",
    "reservation.seated",
    "reservation.walk_in",
    "reservation.noshow",
    "birthday_grant.redeemed",
    "waitlist.added",
    "waitlist.notified",
    "waitlist.seated",
    "waitlist.removed",
};

// Exact, case-sensitive match of the whole text.
constexpr bool is_sendable_kind(std::string_view kind) {
  return std::ranges::find(SENDABLE_KINDS, kind) != SENDABLE_KINDS.end();
}

struct StatusCount {
  OutboxStatus status;
  std::int64_t count = 0;
  bool operator==(const StatusCount&) const = default;
};

struct OldestUnsent {
  std::string kind;
  std::int64_t created_at = 0;
  bool operator==(const OldestUnsent&) const = default;
};

struct Rejection {
  std::string mutation_uuid;
  std::string kind;
  std::optional<std::string> last_error_code;
  bool operator==(const Rejection&) const = default;
};

// Queuing and reading.

// Ready: takes the next device sequence number and inserts into the outbox. Not ready: parks the mutation in
// deferred_mutations without a number.
std::expected<EnqueueOutcome, db::DbError> enqueue(db::Connection& conn, const NewMutation& mutation, bool ready);
// A new 'pending' row. Takes a DeferredMutation as well.
std::expected<void, db::DbError> insert(db::Connection& conn, const NewMutation& mutation, std::int64_t device_seq);
// Ordered by created_at, then rowid.
std::expected<std::vector<DeferredMutation>, db::DbError> deferred(db::Connection& conn);
std::expected<std::optional<OutboxEntry>, db::DbError> get(db::Connection& conn, std::string_view mutation_uuid);

// Reads columns by name from a row that selects every outbox column. Stored JSON that does not parse never fails:
// payload reads as null, server_result as none, warnings as empty; an unknown status reads as Pending.
std::expected<OutboxEntry, db::DbError> map_row(const db::Statement& stmt);
std::expected<DeferredMutation, db::DbError> deferred_mutation_from_row(const db::Statement& stmt);
// A JSON array of texts; anything else (including an array holding other values) is an empty list.
std::vector<std::string> parse_warnings(std::string_view text);

// Recording outcomes. A uuid that matches no row changes nothing.

// Only rows still 'pending' move to 'sending'.
std::expected<void, db::DbError> mark_sending(db::Connection& conn, const std::vector<std::string>& mutation_uuids);
std::expected<void, db::DbError> mark_done(db::Connection& conn, std::string_view mutation_uuid, bool duplicate,
                                           const std::optional<nlohmann::json>& server_result,
                                           const std::vector<std::string>& warnings, std::int64_t applied_at);
std::expected<void, db::DbError> retry_later(db::Connection& conn, std::string_view mutation_uuid,
                                             std::string_view code, std::string_view message,
                                             std::int64_t next_attempt_at);
std::expected<void, db::DbError> mark_rejected(db::Connection& conn, std::string_view mutation_uuid,
                                               std::string_view code, std::string_view message);
// Leaves attempts as they were.
std::expected<void, db::DbError> mark_held(db::Connection& conn, std::string_view mutation_uuid,
                                           std::string_view code, std::string_view message);
// Held with code "waiting_for_dependency", counted as an answer from the back office.
std::expected<void, db::DbError> hold_answered(db::Connection& conn, std::string_view mutation_uuid,
                                               std::string_view message, std::int64_t next_attempt_at);
std::expected<void, db::DbError> mark_answered(db::Connection& conn, std::string_view mutation_uuid);
// Every 'sending' row back to 'pending' (left behind by a crash or an aborted push).
std::expected<void, db::DbError> requeue_sending(db::Connection& conn, std::optional<std::int64_t> next_attempt_at);

// Queries.

// The entity of the newest current outbox row of the kind; the deferred rows only when the outbox has none.
std::expected<std::optional<std::string>, db::DbError> latest_entity_of_kind(db::Connection& conn,
                                                                              std::string_view kind);
// Rejected or held rows of the entity that were not resent (refusals confirmed by staff still count).
std::expected<std::int64_t, db::DbError> count_for_entity_blocked(db::Connection& conn, std::string_view entity_uuid);
// Only statuses that have rows.
std::expected<std::vector<StatusCount>, db::DbError> counts_by_status(db::Connection& conn);
// Unsent rows plus deferred mutations.
std::expected<std::int64_t, db::DbError> unsynced_count(db::Connection& conn);
// 'pending', 'sending' and 'held'; rejected rows wait for staff and do not count.
std::expected<std::int64_t, db::DbError> unsent_count(db::Connection& conn);
std::expected<std::optional<OldestUnsent>, db::DbError> oldest_unsent(db::Connection& conn);
std::expected<std::int64_t, db::DbError> count_applied_with_warning(db::Connection& conn, std::string_view code);
// Current refusals, highest device_seq first.
std::expected<std::vector<Rejection>, db::DbError> recent_rejections(db::Connection& conn, std::uint32_t limit);

}  // namespace repo::outbox
