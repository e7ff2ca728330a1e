#pragma once
// Turning a local change into an outbox mutation, and the time text that payloads carry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "db/outbox.hpp"
#include "db/sqlite.hpp"

namespace selling {

// Queues one mutation on the writer of the caller's open write transaction, so the change and its mutation
// commit together. Kinds the back office takes go to the outbox with the next device sequence number; any
// other kind waits in the deferred mutations.
std::expected<repo::outbox::EnqueueOutcome, errors::PosError>
queue_mutation(db::Connection& conn, std::string_view kind, std::string_view entity_uuid,
               std::optional<std::string_view> depends_on_entity_uuid, std::string_view actor_staff_uuid,
               nlohmann::json payload);

// Queues the "device.audit" mutation of an audited action in the caller's write transaction: the payload
// carries a new uuid (also the mutation's entity), the action, the subject (null when none), the detail and
// the time as RFC 3339 text.
std::expected<void, errors::PosError> write_audit(db::Connection& conn, std::string_view staff_uuid,
                                                  std::string_view action,
                                                  std::optional<std::string_view> subject_uuid,
                                                  nlohmann::json detail);

// "2024-03-05T14:07:09Z": whole seconds, rounded down.
std::string rfc3339_from_ms(std::int64_t ms);

}  // namespace selling
