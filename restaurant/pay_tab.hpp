#pragma once
// Paying an open bill: its lines, customer, age confirmation and service charge recorded as one sale of the
// till under the bill's own sale uuid and receipt number, what guests already paid from their phones and a
// reservation deposit added as tenders of their own, and the bill closed as "paid" in the same transaction.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "pricing/tender_check.hpp"
#include "records/staff_session.hpp"
#include "selling/record_sale.hpp"

namespace restaurant_ops {

// What to do with a reservation deposit larger than what is due.
enum class DepositExtra { Refund, Keep };
std::string_view deposit_extra_text(DepositExtra choice);

inline constexpr std::string_view kPaidOnAPhone = "Paid on a phone";
inline constexpr std::string_view kReservationDeposit = "Reservation deposit";

struct PayTabContext {
  std::string sale_uuid;
  bool age_confirmed = false;
  std::int64_t paid_at = 0;  // ms since 1970, every stamp of the payment
  auth::Session session;     // the till's own, checked
  std::optional<DepositExtra> deposit_extra;
  std::vector<pricing::Tender> tenders;  // what the guest hands over now
  std::vector<auth::Approval> approvals;
};

// Body of "pay_tab".
std::expected<selling::CompletedSale, errors::PosError> pay_tab(till::Till& till, const auth::Session& session,
                                                                std::string_view sale_uuid,
                                                                const std::vector<pricing::Tender>& tenders,
                                                                const std::vector<auth::Approval>& approvals,
                                                                bool age_confirmed,
                                                                std::optional<DepositExtra> deposit_extra);

// Inside the caller's write transaction.
std::expected<selling::CompletedSale, errors::PosError> pay_tab_in(db::Connection& conn, const PayTabContext& context);

// The tenders as sale payments, each with a fresh client uuid.
nlohmann::json tenders_as_payments(const std::vector<pricing::Tender>& tenders);

// Keeps the first `own` payments: the tenders the cashier took. The phone payments and the deposit the
// sale added follow them and are settled already.
void drop_settled_tenders(nlohmann::json& payments, std::size_t own);

}  // namespace restaurant_ops
