#pragma once
// Customers at the till: the phone number rule, the customer as the till shows it (points and credit
// still usable after this till's unsynced sales, rewards within reach), finding one and signing one up.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/customers.hpp"
#include "db/sqlite.hpp"
#include "records/record_json.hpp"
#include "records/staff_session.hpp"
#include "records/time_util.hpp"

namespace catalogue_ops {

// A reward the customer's usable points can buy.
struct CustomerReward {
  std::string reward_uuid;
  std::string title;
  std::string reward_type;
  std::int64_t points_cost = 0;
  std::optional<std::string> item_uuid;
  bool is_discount = false;  // "discount_percent" or "discount_fixed"

  bool operator==(const CustomerReward&) const = default;
};

struct CustomerSummary {
  std::string customer_uuid;
  std::optional<std::string> name;
  std::string phone;
  std::string phone_masked;  // all digits but the last three as "*"
  std::int64_t points_balance = 0;
  std::int64_t points_usable = 0;  // less the points spent on this till's unsynced sales, at least 0
  std::optional<std::string> tier_name;
  bool credit_enabled = false;
  // Less this till's unsynced credit and account payments, at least 0; none without an available credit.
  std::optional<std::int64_t> credit_available_cents;
  std::optional<std::int64_t> credit_balance_cents;
  std::optional<std::int64_t> balances_as_at;  // the device's last pull; none for a customer made here
  bool created_on_this_till = false;
  std::vector<CustomerReward> rewards;  // cheapest first

  // Compact, members in field order.
  std::string to_json() const;

  bool operator==(const CustomerSummary&) const = default;
};

// Digits only; Kenyan numbers as "254" and the nine national digits. None below 9 or above 15 digits.
std::optional<std::string> normalise_phone(std::string_view text);

// Rewards are those not expired before the UTC date of now_ms.
std::expected<CustomerSummary, errors::PosError> customer_summary(db::Connection& reader, const Customer& customer,
                                                                  std::string_view branch_uuid,
                                                                  std::int64_t now_ms = time_util::now_ms());

}  // namespace catalogue_ops

// The customer a cashier signs up at the counter.
struct NewCustomer {
  std::string phone;
  std::optional<std::string> name;
  bool sms_offers_consent = false;

  bool operator==(const NewCustomer&) const = default;
};

namespace database {

// phone_invalid before anything is read; none when no active, non-walk-in customer has that phone.
std::expected<std::optional<catalogue_ops::CustomerSummary>, errors::PosError> find_customer(till::Till& till,
                                                                                           std::string_view phone);

// Whatever the customer's state; customer_not_found for an unknown uuid.
std::expected<catalogue_ops::CustomerSummary, errors::PosError> customer(till::Till& till,
                                                                         std::string_view customer_uuid);

// Stores the customer made here with its "customer.created" mutation; customer_exists when an active,
// non-walk-in customer already has the phone.
std::expected<catalogue_ops::CustomerSummary, errors::PosError> create_customer(till::Till& till,
                                                                                const auth::Session& session,
                                                                                const NewCustomer& input);

}  // namespace database

template <>
struct json::Table<catalogue_ops::CustomerReward> {
  using R = catalogue_ops::CustomerReward;
  static constexpr std::string_view name = "struct CustomerReward";
  static constexpr auto fields = std::tuple{
      json::field("reward_uuid", &R::reward_uuid), json::field("title", &R::title),
      json::field("reward_type", &R::reward_type), json::field("points_cost", &R::points_cost),
      json::field("item_uuid", &R::item_uuid),     json::field("is_discount", &R::is_discount),
  };
};

template <>
struct json::Table<catalogue_ops::CustomerSummary> {
  using C = catalogue_ops::CustomerSummary;
  static constexpr std::string_view name = "struct CustomerSummary";
  static constexpr auto fields = std::tuple{
      json::field("customer_uuid", &C::customer_uuid),
      json::field("name", &C::name),
      json::field("phone", &C::phone),
      json::field("phone_masked", &C::phone_masked),
      json::field("points_balance", &C::points_balance),
      json::field("points_usable", &C::points_usable),
      json::field("tier_name", &C::tier_name),
      json::field("credit_enabled", &C::credit_enabled),
      json::field("credit_available_cents", &C::credit_available_cents),
      json::field("credit_balance_cents", &C::credit_balance_cents),
      json::field("balances_as_at", &C::balances_as_at),
      json::field("created_on_this_till", &C::created_on_this_till),
      json::field("rewards", &C::rewards),
  };
};

template <>
struct json::Table<NewCustomer> {
  static constexpr std::string_view name = "struct NewCustomer";
  static constexpr auto fields = std::tuple{
      json::field("phone", &NewCustomer::phone),
      json::field("name", &NewCustomer::name),
      json::field("sms_offers_consent", &NewCustomer::sms_offers_consent, json::defaulted),
  };
};
