#pragma once
// Birthday treats the back office granted to customers, which sale used each, and the outbox bookkeeping
// of their redemptions ("birthday_grant.redeemed" mutations whose entity is the grant).
//
// Writes run inside the caller's write transaction; nothing here begins or commits. Those that change a
// grant or a bill's treat end by raising the reservations flag.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::reservations {

struct BirthdayGrant {
  std::string uuid;
  std::string customer_uuid;
  std::string kind;  // "percent_off" and "free_item" are offered; other words are kept and never offered
  std::string description;
  std::optional<std::int64_t> percent_off;
  std::optional<std::string> reward_uuid;
  std::optional<std::string> reward_name;
  std::optional<std::string> reward_item_uuid;  // the catalogue item a "free_item" treat gives
  std::string valid_from;                       // "%Y-%m-%d", first and last day both valid
  std::string valid_to;
  std::optional<std::string> used_on_sale_uuid;  // none: free to use
  std::optional<std::int64_t> used_at;           // ms since 1970

  bool operator==(const BirthdayGrant&) const = default;
};

// Reads.

std::expected<std::optional<BirthdayGrant>, db::DbError> birthday_grant(db::Connection& conn,
                                                                        std::string_view uuid);
// The free grant of an offered kind valid on the "%Y-%m-%d" date that runs out first (then the smaller
// uuid).
std::expected<std::optional<BirthdayGrant>, db::DbError> usable_grant_for(db::Connection& conn,
                                                                          std::string_view customer_uuid,
                                                                          std::string_view date);
// A refused redemption of the grant that nobody has settled yet.
std::expected<bool, db::DbError> grant_was_refused(db::Connection& conn, std::string_view uuid);

// Writes.

// Overwrites whatever use was recorded before.
std::expected<void, db::DbError> mark_grant_used(db::Connection& conn, std::string_view uuid,
                                                 std::string_view sale_uuid, std::int64_t used_at);
// Takes the grant's treat off every bill that holds it.
std::expected<void, db::DbError> detach_grant_from_tabs(db::Connection& conn, std::string_view uuid);
// Frees the grant: off every bill, unused, and its refused redemptions settled.
std::expected<void, db::DbError> unredeem_grant(db::Connection& conn, std::string_view uuid);
// Off every bill, then the row goes, used or not.
std::expected<void, db::DbError> delete_grant(db::Connection& conn, std::string_view uuid);
// Refuses the grant's redemptions not yet sent (pending, or held for a dependency; not one being sent),
// lowers by one the bill version named by each later unsent change of the redemption's bill, and drops
// its deferred redemptions. Answers how many were withdrawn. The grant and the bills are left alone.
std::expected<std::int64_t, db::DbError> withdraw_redemption(db::Connection& conn, std::string_view uuid);

}  // namespace repo::reservations
