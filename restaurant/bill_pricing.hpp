#pragma once
// An open bill priced as a cart of the selling side: one cart line per bill line outside a set menu, the
// service charge as a last line and the bill's birthday treat; around the engine's answer, what only a bill
// has: the subtotal of its lines, the reservation deposit it may use and the amount still due.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/birthday_grants.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "pricing/birthday_treat.hpp"
#include "pricing/priced_cart.hpp"
#include "records/cart.hpp"
#include "records/money.hpp"
#include "records/staff_session.hpp"
#include "records/tab_line.hpp"

namespace restaurant_ops {

struct PricedBill {
  std::optional<std::int64_t> tax_cents;
  std::string service_charge_label;
  // Every line's charged amount, set-menu lines included, plus what the treat already took off in the lines.
  std::int64_t subtotal_cents = 0;
  std::int64_t service_charge_cents = 0;
  std::int64_t total_cents = 0;
  std::int64_t treat_discount_cents = 0;
  std::int64_t deposit_cents = 0;  // the reservation's deposit
  std::int64_t deposit_applied_cents = 0;
  std::int64_t due_cents = 0;
  std::int64_t deposit_extra_cents = 0;  // deposit left over once the bill is covered
  std::optional<pricing::PricedCart> priced;  // none for a bill without lines
};

struct BillCart {
  Cart cart;
  std::string service_charge_label;
  std::int64_t service_charge_cents = 0;
  std::int64_t subtotal_cents = 0;
};

// The pricing error "overflow", and a sum or product that must fit in cents.
errors::PosError pricing_overflow();
std::expected<std::int64_t, errors::PosError> checked_cents(money::Wide value);

// The service charge line's uuid when a bill is only priced; paying names a fresh one.
inline constexpr std::string_view kServiceChargeLine = "service-charge";

// `lines` as repo::restaurant::tab_lines reads them; runs on the caller's connection and writes nothing.
std::expected<PricedBill, errors::PosError> price_tab_lines(db::Connection& conn, const auth::Session& session,
                                                            const repo::restaurant::Tab& tab,
                                                            const std::vector<TabLine>& lines);

// The priced cart of an open bill; nothing_to_send for a bill without lines.
std::expected<pricing::PricedCart, errors::PosError> price_tab(till::Till& till, const auth::Session& session,
                                                               std::string_view sale_uuid);

std::expected<BillCart, errors::PosError> bill_cart(db::Connection& conn, const repo::restaurant::Tab& tab,
                                                    const std::vector<TabLine>& lines,
                                                    std::string_view service_line_uuid);

// The session with "tenant.staff.activity.view" added, so the bill's own prices and discounts pass
// without a manager.
auth::Session pricing_session(const auth::Session& session);

// The treat of the grant on the bill's reservation link; none without one, when its redemption was
// refused, or when the grant gives nothing.
std::expected<std::optional<CartBirthdayTreat>, errors::PosError> birthday_treat_offer(
    db::Connection& conn, std::string_view sale_uuid, const std::vector<TabLine>& lines);
// The lines a birthday treat may cover: not of a set menu (neither the back office's nor the one the
// reservation put on the bill), in bill order.
std::expected<std::vector<TabLine>, errors::PosError> treat_candidate_lines(db::Connection& conn,
                                                                          std::string_view sale_uuid,
                                                                          const std::vector<TabLine>& lines);
// What the treat takes off these lines (treat_candidate_lines).
std::int64_t birthday_treat_value(const std::optional<CartBirthdayTreat>& treat, const std::vector<TabLine>& lines);
// One per line outside set menus, in order.
std::vector<pricing::engine::TreatLine> birthday_treat_candidates(const std::vector<TabLine>& lines);
std::vector<TabLine> lines_outside_packages(const std::vector<TabLine>& lines);
CartBirthdayTreat cart_birthday_treat(std::vector<std::pair<std::string, std::int64_t>> fixed_line_offs,
                                      const repo::reservations::BirthdayGrant& grant,
                                      std::optional<std::string> free_line_uuid, BirthdayTreatKind kind);
// `treat_off`: the part of the line's discount that the treat already holds.
CartLine cart_line_from_tab_line(const TabLine& line, std::int64_t treat_off);

}  // namespace restaurant_ops
