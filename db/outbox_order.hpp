#pragma once
// Which pending mutations may go out next, in which order, and which wait for the records they name.
// Everything is derived from the outbox and deferred_mutations tables at the moment of asking.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/outbox.hpp"

namespace repo::outbox {

// In rising order of severity.
enum class DependencyState {
  Clear,    // nothing stands before the mutation
  Waiting,  // a dependency still has a deferred, pending or sending mutation
  Blocked,  // a dependency has a current held or rejected mutation
};

// The declared dependency, then the payload's "pos_shift_uuid", "shift_uuid" and "sale_uuid" texts, without
// repeats and without the mutation's own entity.
std::vector<std::string> dependency_entities(const OutboxEntry& entry);

std::expected<DependencyState, db::DbError> dependency_state(db::Connection& conn, const OutboxEntry& entry);

// The next batch, ascending device_seq, at most limit entries. A mutation not yet due ends the listing; one
// whose dependency has unsent work that must go first is skipped, and so is everything that depends on it.
std::expected<std::vector<OutboxEntry>, db::DbError> next_pending(db::Connection& conn, std::int64_t now,
                                                                   std::uint32_t limit);

// Moves deferred mutations whose kind is now sendable into the outbox with fresh sequence numbers, in the order
// they were deferred; answers how many moved. Runs inside the caller's write transaction (the push opens it).
std::expected<std::size_t, db::DbError> promote_deferred(db::Connection& conn);

}  // namespace repo::outbox
