#pragma once
// A customer's birthday treat on a restaurant bill: the offer a bill's customer could still take, the
// treat a bill holds, and taking the treat off again when its dish leaves the bill.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/birthday_grants.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/birthday_treat_offer.hpp"
#include "records/tab_line.hpp"
#include "records/tab_views.hpp"

namespace reservation_ops {

// The grant as offered; the item's name from the catalogue when it has the reward item, else the grant's.
std::expected<BirthdayTreatOffer, errors::PosError> treat_offer(db::Connection& conn,
                                                               const repo::reservations::BirthdayGrant& grant);

// The treat the bill's customer could use on the branch date of `now_ms`; none while the bill holds a
// treat that was not refused, or without a customer.
std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> tab_birthday_offer(
    db::Connection& conn, const settings::Settings& settings, const repo::restaurant::Tab& tab, std::int64_t now_ms);
std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> tab_birthday_offer(
    db::Connection& conn, const settings::Settings& settings, const repo::restaurant::Tab& tab);

// Inside the caller's transaction, after a line was taken off or lowered: when the treat lost its free
// dish (or, without one, everything it could take off), its unsent redemption is withdrawn, the grant
// freed and the bill's version recounted.
std::expected<void, errors::PosError> withdraw_birthday_treat(db::Connection& transaction, std::string_view sale_uuid);

}  // namespace reservation_ops
