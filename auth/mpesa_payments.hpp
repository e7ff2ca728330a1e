#pragma once
// The M-Pesa payments the back office received that a cashier can still claim, and holding one for this
// till while the sale is paid. Each call asks the back office once, holding no database connection.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/mpesa_views.hpp"
#include "sync/mpesa_calls.hpp"

namespace screen_ops {

// Unclaimed payments of this branch (or of none) received within the last 900 s, or whose time is
// missing or unreadable, in the back office's order.
std::expected<std::vector<MpesaPaymentView>, errors::PosError> mpesa_payments(till::Till& till);
std::expected<std::vector<MpesaPaymentView>, errors::PosError> mpesa_payments_at(till::Till& till,
                                                                                 std::int64_t now_ms);

// payment_not_found for a payment the back office does not know, payment_taken for one it will not give.
std::expected<MpesaPaymentReservation, errors::PosError> reserve_mpesa_payment(till::Till& till,
                                                                              std::string_view payment_uuid);
std::expected<void, errors::PosError> release_mpesa_payment(till::Till& till, std::string_view payment_uuid);

// Whether a payment is listed for a till of `branch_uuid`, with `cutoff_ms` the oldest time kept.
bool payment_is_claimable(const api::MpesaC2bPayment& payment, std::string_view branch_uuid, std::int64_t cutoff_ms);

// The last three ASCII digits of a masked phone number (fewer when it has fewer); "" without digits.
std::string phone_last_digits(std::string_view masked);

}  // namespace screen_ops
