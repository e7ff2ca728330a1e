#pragma once
// The pieces of recording a sale: the stored uuids of its lines, the rows of the sale record, the
// weighing of each line and the till's link state.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "pricing/priced_cart.hpp"
#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "records/sale_record.hpp"
#include "selling/sale_payload.hpp"

namespace selling {

// True only when the local setting "sync.online" is exactly "1".
std::expected<bool, errors::PosError> sync_online(db::Connection& connection);

// The weighing of a cart line; none for a line added by a reward or beyond the list.
std::optional<scale_ops::LineWeight> weighing_for_line(const LineWeighings& weighings, std::size_t line_index,
                                                       bool added_by_reward);
// The weighing only when a manager allowed its typed weight.
std::optional<scale_ops::LineWeight> typed_weight_approval(const std::optional<scale_ops::LineWeight>& weighing);
std::optional<std::string> weighing_reading_uuid(const scale_ops::LineWeight& weighing);

std::vector<std::string> new_payment_uuids(const std::vector<pricing::Tender>& tenders);

// 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or "urn:uuid:" and that form.
bool is_uuid_text(std::string_view text);

// Gives each priced line the uuid it is stored under. A line keeps the screen's text when it was not added
// by a reward, reads as a uuid, is not taken by an earlier line of the sale and is not stored yet; any other
// line gets a new one. A deposit line then names the stored uuid of its bottle line: the line right before
// it when that line came with the uuid it names, else the line that last gave up that uuid.
std::expected<void, errors::PosError> settle_line_uuids(db::Connection& connection, pricing::PricedCart& priced);

std::vector<SaleLineRow> line_rows(const std::string& sale_uuid, const pricing::PricedCart& priced, const Cart& cart,
                                   const LineWeighings& weighings);
std::vector<SalePaymentRow> payment_rows(const std::string& sale_uuid, const std::vector<pricing::Tender>& tenders,
                                         const std::vector<std::string>& payment_uuids, std::int64_t now_ms);
std::vector<SalePromotionRow> promotion_rows(const std::string& sale_uuid, const pricing::PricedCart& priced);
std::vector<SaleRedemptionRow> redemption_rows(const std::string& sale_uuid, const pricing::PricedCart& priced);

}  // namespace selling
