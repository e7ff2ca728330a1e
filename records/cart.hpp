#pragma once
// A sale while it is being built: sent by the web view to be priced, completed, parked or exchanged,
// and kept as JSON with a parked sale.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/birthday_treat.hpp"
#include "records/decimal.hpp"
#include "records/json_reader.hpp"
#include "records/pricing_values.hpp"
#include "records/redemptions.hpp"

// The variants of a line's item, named CartLineItem::Catalogue and CartLineItem::Custom.
namespace cart_items {

struct Catalogue {
  static constexpr std::string_view tag = "catalogue";
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> item_unit_uuid;  // the unit sold
  bool operator==(const Catalogue&) const = default;
};
// Typed in at the till.
struct Custom {
  static constexpr std::string_view tag = "custom";
  std::string name;
  std::optional<pricing::tax::TaxType> tax_code;
  bool operator==(const Custom&) const = default;
};

}  // namespace cart_items

// What a cart line sells; tagged by "source".
struct CartLineItem {
  using Catalogue = cart_items::Catalogue;
  using Custom = cart_items::Custom;

  std::variant<Catalogue, Custom> source;

  static std::expected<CartLineItem, json::Error> from_json(const nlohmann::json& value);

  bool operator==(const CartLineItem&) const = default;
};

struct CartLine {
  std::string line_uuid;
  CartLineItem item;
  pricing::Quantity quantity;
  // Set by hand; for a custom item, its price.
  std::optional<std::int64_t> unit_price_override_cents;
  // Carried in a scanned scale-label barcode.
  std::optional<std::int64_t> embedded_price_cents;
  std::int64_t discount_cents = 0;
  std::optional<std::string> discount_reason;
  std::optional<std::int64_t> discount_basis_points;
  bool apply_membership = true;
  std::optional<std::string> scanned_barcode;
  std::optional<std::string> note;
  std::optional<std::int64_t> priced_at_seq;
  std::optional<std::string> scale_reading_uuid;
  // On a bottle-deposit line: the line whose item carries the deposit.
  std::optional<std::string> deposit_for_line_uuid;
  // Sell by amount: the money's worth of a catalogue item; the quantity follows from the price.
  std::optional<std::int64_t> amount_cents;
  bool is_option = false;  // a dish option of another line
  bool is_service_charge = false;
  // Made from a bill line that carries a discount of its own; not part of the JSON form. Its discount
  // does not count against the cashier's cap.
  bool bill_discount = false;

  // The cart's "lines" value, which must be an array; one bad line refuses the list.
  static std::expected<std::vector<CartLine>, json::Error> from_json(const nlohmann::json& lines);

  bool operator==(const CartLine&) const = default;
};

struct Cart {
  std::vector<CartLine> lines;
  std::int64_t sale_discount_cents = 0;
  std::optional<std::int64_t> sale_discount_basis_points;
  std::optional<std::string> sale_discount_reason;
  std::optional<std::string> customer_uuid;
  std::vector<CartRedemption> redemptions;
  // The catalogue version the cart was built against; stamped when the sale is parked.
  std::optional<std::int64_t> catalogue_seq;
  std::optional<std::string> billing_account_uuid;
  std::optional<AgeCheck> age_check;
  std::optional<CartBirthdayTreat> birthday_treat;

  // From a parsed value: keys not listed are skipped, the last of a repeated key counts.
  static std::expected<Cart, json::Error> from_json(const nlohmann::json& value);
  // All ten keys and every line's 17, null for none; keys in byte order at every level.
  nlohmann::json to_value() const;
  // The answer form: compact, all ten keys and every line's 17 in field order, null for none.
  std::string serialize() const;

  bool operator==(const Cart&) const = default;
};
