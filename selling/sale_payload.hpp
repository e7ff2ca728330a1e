#pragma once
// The back office's view of a completed sale: the payload of its "sale.recorded" mutation, in the back
// office's own words (items are services, the seller a user, the shift a POS shift). Keys in byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/customers.hpp"
#include "pricing/priced_cart.hpp"
#include "pricing/tender_check.hpp"
#include "records/cart.hpp"
#include "selling/weighed_lines.hpp"

namespace selling {

// One entry per cart line, in cart order; none for a line that is not weighed.
using LineWeighings = std::vector<std::optional<scale_ops::LineWeight>>;

// What the sale payload is made from, borrowed for the call. The priced lines carry their uuids as stored.
struct SalePayloadInput {
  const std::string& sale_uuid;
  const std::string& receipt_number;
  const pricing::PricedCart& priced;
  const Cart& cart;
  const std::vector<pricing::Tender>& tenders;
  const pricing::TenderCheck& check;
  const std::string& seller_staff_uuid;
  const std::string& shift_uuid;
  const std::vector<std::string>& payment_uuids;  // one per tender, same positions
  const LineWeighings& weighings;
  std::int64_t now_ms = 0;
  const std::optional<Customer>& customer;
  bool has_payment_method_feature = false;
};

nlohmann::json sale_payload(const SalePayloadInput& input);

// Lines added by a reward are not items of the payload; callers pass them over.
nlohmann::json payload_item(const pricing::PricedLine& line, const Cart& cart, const LineWeighings& weighings);

nlohmann::json payment_json(const pricing::Tender& tender, const std::string& payment_uuid);

// The method as the back office names it: "mpesa_stk" is "mpesa".
std::string payload_method_text(pricing::PaymentMethod method);

}  // namespace selling
