#pragma once
// The back office's offers (table offers): read for pricing, and written from its change records. A
// delete only switches the row off (repo::changes::deactivate).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/offers.hpp"

namespace repo::catalogue {

// Every offer, switched-off ones included, by sort order. A row of an unknown kind is left out; a value
// that does not read is zero and rules that do not read are the empty rules. Only SQLite fails it.
std::expected<std::vector<Offer>, db::DbError> load_offers(db::Connection& conn);

}  // namespace repo::catalogue

namespace repo::changes {

// Upserts one offer inside the caller's write transaction. Odd fields take their defaults; only SQLite
// and writing the rules text can fail.
std::expected<void, db::DbError> apply_offer(db::Connection& conn, const nlohmann::json& data, std::int64_t seq);

}  // namespace repo::changes
