#pragma once
// The features the back office switches on for a business, and the set of them
// a business has.
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

#include "records/pricing_values.hpp"

class BusinessFeature {
public:
  enum class Value : std::uint8_t {
    ServiceItems,
    QueueWorkflow,
    Vehicle,
    Commission,
    PerUnitPricing,
    MembershipCoverage,
    CashierItems,
    QuantityOnAnyItem,
    Discounts,
    CustomItems,
    PaymentMethod,
    ReceiptNumbers,
    AttendantAttribution,
    AlwaysPersist,
    SalesReports,
    RetailWording,
    Returns,
    UnifiedRecordForm,
    CheckoutRewards,
    StampPerItem,
    Variants,
    Stock,
    CheckoutFlow,
    MpesaPrompt,
    ShopSales,
    Categories,
    UnitsOfMeasure,
    ExactQuantities,
    Tax,
    ScaleBarcodes,
    QuickKeys,
    StockExceptions,
    Tables,
    KitchenTickets,
    ServiceCharge,
  };
  using enum Value;

  static constexpr std::array<std::string_view, 35> names{
      "service_items",
      "queue_workflow",
      "vehicle",
      "commission",
      "per_unit_pricing",
      "membership_coverage",
      "cashier_items",
      "quantity_on_any_item",
      "discounts",
      "custom_items",
      "payment_method",
      "receipt_numbers",
      "attendant_attribution",
      "always_persist",
      "sales_reports",
      "retail_wording",
      "returns",
      "unified_record_form",
      "checkout_rewards",
      "stamp_per_item",
      "variants",
      "stock",
      "checkout_flow",
      "mpesa_prompt",
      "shop_sales",
      "categories",
      "units_of_measure",
      "exact_quantities",
      "tax",
      "scale_barcodes",
      "quick_keys",
      "stock_exceptions",
      "tables",
      "kitchen_tickets",
      "service_charge"};

  constexpr BusinessFeature(Value value) : value_(value) {}

  // Exact, case-sensitive.
  static std::expected<BusinessFeature, pricing::UnknownValue>
  parse(std::string_view name);

  std::string_view name() const { return names[index()]; }
  constexpr Value value() const { return value_; }
  constexpr std::size_t index() const { return std::to_underlying(value_); }

  friend constexpr bool operator==(BusinessFeature, BusinessFeature) = default;
  friend constexpr auto operator<=>(BusinessFeature, BusinessFeature) = default;

private:
  Value value_;
};

namespace pricing::features {

class FeatureSet {
public:
  // The features named by the text elements of a JSON array, or by the keys
  // of a JSON object whose value is true; unknown names and other values are
  // skipped, and any other JSON gives the empty set.
  static FeatureSet from_names(const nlohmann::json &value);

  bool contains(BusinessFeature feature) const {
    return indexes_.contains(feature.index());
  }
  FeatureSet with(BusinessFeature feature) const;
  bool empty() const { return indexes_.empty(); }
  const std::set<std::size_t> &indexes() const { return indexes_; }

  bool operator==(const FeatureSet &) const = default;

private:
  std::set<std::size_t> indexes_;
};

} // namespace pricing::features
