#pragma once
// What the engine prices a cart against: the business's pricing settings, the catalogue items the cart
// can name, the customer's memberships, offers, promotions and rewards, the branch, and the
// permissions of the person pricing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pricing/local_time.hpp"
#include "records/business_features.hpp"
#include "records/catalogue_item.hpp"
#include "records/customer_membership.hpp"
#include "records/offers.hpp"
#include "records/pricing_values.hpp"
#include "records/promotions.hpp"
#include "records/reward.hpp"
#include "records/tax_rate.hpp"

namespace pricing {

// The part of the business settings the engine reads.
struct PricingSettings {
  features::FeatureSet features;
  std::int64_t staff_max_discount_percent = 0;  // the cashier cap, whole percent
  std::map<tax::TaxType, TaxRate> tax_rates;
  TimeZone time_zone;
  bool whole_shillings = true;
  bool prices_include_tax = true;
  bool offers_at_till = true;
  bool is_service_business = false;
  bool promotions_at_till = false;
  // Lenient line rules for lines already on an open bill; never from settings.
  bool bill_mode = false;
  tax::TaxType default_tax_type = tax::TaxType::D;
};

namespace catalogue {

// Every catalogue item a line, a reward or a deposit can name, by uuid (exact text).
class PricingCatalogue {
 public:
  const CatalogueItem* item(std::string_view uuid) const;
  // Replaces an item of the same uuid.
  void insert(CatalogueItem item);
  std::size_t size() const { return items_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, CatalogueItem, Hash, std::equal_to<>> items_;
};

}  // namespace catalogue

using catalogue::PricingCatalogue;

// Lets a line's price differ from the catalogue, lets custom lines in and lifts the cashier cap.
inline constexpr std::string_view kChangePricesPermission = "tenant.staff.activity.view";

// The session's permissions and those of the approvals handed with the request.
struct PermissionSet {
  std::set<std::string, std::less<>> session;
  std::set<std::string, std::less<>> approvals;

  // Either set holds the text exactly.
  bool holds(std::string_view permission) const;
};

struct PricingContext {
  PricingSettings settings;
  PricingCatalogue catalogue;
  std::vector<CustomerMembership> memberships;  // empty without a customer
  std::vector<Offer> offers;                    // as loaded: every row, by sort_order
  std::vector<Promotion> promotions;            // as loaded: every row, by sort_order then uuid
  std::vector<Reward> rewards;
  std::optional<std::string> branch_uuid;  // none: the sale has no branch
};

}  // namespace pricing
