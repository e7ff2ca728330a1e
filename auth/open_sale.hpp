#pragma once
// The cart a cashier is building, kept in the local setting "sale.open" so that a restart, a crash or a
// power cut does not lose it. The till keeps at most one.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/open_sale.hpp"
#include "records/record_json.hpp"
#include "records/staff_session.hpp"

namespace screen_ops {

// The largest open sale kept, as JSON text.
inline constexpr std::size_t kOpenSaleMaxBytes = 262144;

// Replaces the open sale with `sale`, saved by the session's staff member now. open_sale_too_large when
// its text is longer than kOpenSaleMaxBytes; nothing is stored then.
std::expected<void, errors::PosError> save_open_sale(till::Till& till, const auth::Session& session,
                                                     const json::Value& sale);
// As save_open_sale with `saved_at` given.
std::expected<void, errors::PosError> save_open_sale_at(till::Till& till, const auth::Session& session,
                                                        const json::Value& sale, std::int64_t saved_at);

// None when nothing is kept or the kept text is not an open sale.
std::expected<std::optional<OpenSale>, errors::PosError> open_sale(till::Till& till);

// Clearing when nothing is kept succeeds.
std::expected<void, errors::PosError> clear_open_sale(till::Till& till);

}  // namespace screen_ops
