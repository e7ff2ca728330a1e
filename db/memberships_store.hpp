#pragma once
// Customer memberships as the pricing of a sale needs them (table customer_memberships, written by the back
// office's membership changes), brought up to date with the uses this till made that the back office has not
// counted yet.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/customer_membership.hpp"

namespace repo::people {

// The largest points multiplier among the customer's active memberships; none when no active one has a multiplier.
std::expected<std::optional<double>, db::DbError> points_multiplier(db::Connection& conn,
                                                                    std::string_view customer_uuid);

// The customer's active memberships, in no set order, with this till's completed sales of the current term that the
// stored record cannot have counted (not pushed yet, or made at or after the record was received) added to
// term_uses, item_uses and recent_uses. A membership whose freezes, item uses, recent uses or branches no longer
// read is left out (and logged): used without them, its limits would not hold.
std::expected<std::vector<CustomerMembership>, db::DbError> customer_memberships(db::Connection& conn,
                                                                                 std::string_view customer_uuid);

}  // namespace repo::people
