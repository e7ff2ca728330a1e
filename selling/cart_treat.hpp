#pragma once
// Whether the birthday treat a priced cart carries may be used by this sale.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/birthday_grants.hpp"
#include "db/sqlite.hpp"
#include "pricing/context.hpp"
#include "pricing/priced_cart.hpp"
#include "records/cart.hpp"

namespace reservation_ops {

// `local_date` is "%Y-%m-%d" in the business's time zone.
std::expected<void, errors::PosError> check_grant_usable(const repo::reservations::BirthdayGrant& grant,
                                                         std::string_view local_date,
                                                         const std::optional<std::string>& customer_uuid);

std::expected<void, errors::PosError> check_cart_treat(db::Connection& transaction,
                                                       const pricing::PermissionSet& permissions,
                                                       const settings::Settings& settings, const Cart& cart,
                                                       const std::optional<pricing::BirthdayTreatResult>& treat,
                                                       std::int64_t now_ms);

}  // namespace reservation_ops
