#pragma once
// The steps behind the till's sync hooks, each on the engine's write transaction. They answer the events
// to show instead of appending them, so that the hooks add them only once nothing can fail any more.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "db/error.hpp"
#include "db/outbox.hpp"
#include "db/sqlite.hpp"

namespace hooks {

// Member lookups that never fail: absent when the value is not an object, lacks the member, or holds
// another type. An integer must be a JSON integer within the signed 64-bit range.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key);
std::optional<std::int64_t> integer_member(const nlohmann::json& value, std::string_view key);

// Applied or duplicate mutations: every step of the mutation's kind, then the events to add.
std::expected<std::vector<events::TillEvent>, db::DbError> apply_mutation_result(
    db::Connection& conn, const repo::outbox::OutboxEntry& entry, const std::optional<nlohmann::json>& result);

// Gives back (+1) or takes off again (-1) the local stock deltas of the sale's stock lines. A sale that is
// not on the till settles nothing.
std::expected<void, db::DbError> settle_sale_stock(db::Connection& conn, std::string_view sale_uuid, int sign);
// Renames the sale's own lines (reward lines aside) to the back office's line uuids, pairing by position.
std::expected<void, db::DbError> remap_sale_line_uuids(db::Connection& conn, std::string_view sale_uuid,
                                                       const std::optional<nlohmann::json>& result);

// Restaurant steps of an applied mutation.
std::expected<void, db::DbError> waitlist_step(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                               const std::optional<nlohmann::json>& result);
std::expected<void, db::DbError> reservation_step(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                                  const std::optional<nlohmann::json>& result);
std::expected<void, db::DbError> adopt_reservation_uuid(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                                        std::string_view key, const nlohmann::json& result);
std::expected<void, db::DbError> free_line_step(db::Connection& conn, const nlohmann::json& result);
std::expected<std::optional<events::TillEvent>, db::DbError> birthday_warning_step(
    db::Connection& conn, const repo::outbox::OutboxEntry& entry);
std::expected<std::vector<events::TillEvent>, db::DbError> bill_step(db::Connection& conn,
                                                                     const repo::outbox::OutboxEntry& entry,
                                                                     const std::optional<nlohmann::json>& result);

// A held waitlist or walk-in mutation: its local state recomputed, and the notice to show.
std::expected<std::optional<events::TillEvent>, db::DbError> apply_hold(db::Connection& conn,
                                                                        const repo::outbox::OutboxEntry& entry,
                                                                        std::string_view code);

// Whether undoing a refusal of this mutation has anything to do (bookings, waitlist, birthday treats).
bool refusal_needs_undo(const repo::outbox::OutboxEntry& entry);

}  // namespace hooks
