#pragma once
// The single entry of the back office's change records into the local store: each record goes to the
// mapping of its entity. Runs inside the caller's write transaction (a page of changes, a page of a first
// download, the staff record of an online PIN check) and writes tables only: no events, no outbox.
#include <expected>
#include <string_view>

#include "db/change_records.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::changes {

// True when the entity is not one this app knows (nothing written, a warning logged); false when the
// record was handled, also when its mapping chose to write nothing. The first failing statement ends
// the record with its error, and the caller rolls the whole page back.
std::expected<bool, db::DbError> apply_change(db::Connection& conn, const ChangeRecord& record);

// Whether a change of this entity changes what the catalogue shows (items, prices, keys, offers, taxes,
// options and sold-out marks).
bool is_catalogue_entity(std::string_view entity);

}  // namespace repo::changes
