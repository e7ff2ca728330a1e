#pragma once
// Small builders for priced lines, tenders and customers of a sale, as the selling tests need them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/customers.hpp"
#include "pricing/priced_cart.hpp"
#include "pricing/tender_check.hpp"

namespace testing_support {

// One piece of a product at the price given, charged in full.
inline pricing::PricedLine priced_line(std::size_t index, std::string line_uuid, std::string item_uuid,
                                       std::int64_t price_cents = 1000) {
  pricing::PricedLine line;
  line.index = index;
  line.line_uuid = std::move(line_uuid);
  line.item_uuid = std::move(item_uuid);
  line.name = "Item";
  line.kind = pricing::catalogue::ItemKind::Product;
  line.quantity = pricing::ONE_PIECE;
  line.stock_quantity = pricing::ONE_PIECE;
  line.unit_price_cents = price_cents;
  line.price_cents = price_cents;
  line.charged_cents = price_cents;
  line.net_cents = price_cents;
  return line;
}

inline pricing::Tender tender(pricing::PaymentMethod method, std::int64_t amount_cents,
                              std::optional<std::string> reference = std::nullopt) {
  pricing::Tender t;
  t.method = method;
  t.amount_cents = amount_cents;
  t.reference = std::move(reference);
  return t;
}

inline Customer customer(std::string uuid, std::string phone = "+254700111222") {
  Customer c;
  c.uuid = std::move(uuid);
  c.phone = std::move(phone);
  c.name = "Amina";
  c.synced_at = 1;
  return c;
}

}  // namespace testing_support
