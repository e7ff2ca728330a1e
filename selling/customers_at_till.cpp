/*
 * Finds a customer by phone or uuid, or registers a new one, and answers with a summary of what
 * the customer can spend at this till. Phone numbers pass through one normalising step before
 * lookup and before insertion, so different spellings of a number meet the same row. Lookups and
 * creation end in the same summary builder, which takes points and credit used in unsynced sales
 * off the stored figures. Creation writes the row and its queued mutation in one write, then reads
 * the customer back.
 */
#include "selling/customers_at_till.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "auth/sessions.hpp"
#include "db/catalogue_rewards.hpp"
#include "db/device_state.hpp"
#include "db/sale_sums.hpp"
#include "printing/print_texts.hpp"
#include "records/ids.hpp"
#include "records/try.hpp"
#include "selling/text_cut.hpp"

namespace catalogue_ops {

namespace {

using errors::PosError;

// a − b, at least 0; a difference beyond the range is held at its end.
std::int64_t customer_less_floor_zero(std::int64_t a, std::int64_t b) {
  // Subtracting in 128 bits avoids signed overflow: the largest int64 minus -1 is held at the
  // largest int64, while 5 minus 8 gives 0.
  const __int128 difference = static_cast<__int128>(a) - b;
  if (difference <= 0) return 0;
  if (difference > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(difference);
}

// The discount flag is worked out first because reward_type is moved into the result afterwards.
CustomerReward customer_reward_offer(Reward&& reward) {
  const bool is_discount = reward.reward_type == "discount_percent" || reward.reward_type == "discount_fixed";
  return CustomerReward{.reward_uuid = std::move(reward.uuid),
                        .title = std::move(reward.name),
                        .reward_type = std::move(reward.reward_type),
                        .points_cost = reward.points_required,
                        .item_uuid = std::move(reward.item_uuid),
                        .is_discount = is_discount};
}

}  // namespace

std::string CustomerSummary::to_json() const { return json::to_text(*this); }

// Drops everything but digits, then brings local forms to the 254 prefix: "0712 345 678" and
// "712345678" both become "254712345678", which is also what "+254 712 345 678" gives.
std::optional<std::string> normalise_phone(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  const std::size_t n = digits.size();
  if (n == 9 && (digits[0] == '7' || digits[0] == '1')) return "254" + digits;
  if (n == 10 && digits[0] == '0') return "254" + digits.substr(1);
  // Other numbers of 9 to 15 digits are kept as they are, without a check of the prefix; shorter
  // or longer ones give no number.
  if (n >= 9 && n <= 15) return digits;
  return std::nullopt;
}

// All reads use the caller's connection. The stored balances are not changed here; only the usable
// figures in the summary are reduced.
std::expected<CustomerSummary, PosError> customer_summary(db::Connection& reader, const Customer& customer,
                                                          std::string_view branch_uuid, std::int64_t now_ms) {
  VORLEK_TRY_AS(const std::int64_t points_spent, repo::sales::unsynced_points_spent(reader, customer.uuid),
                errors::from_db);
  // With a balance of 500 and 120 points spent in unsynced sales, 380 are usable. Rewards are then
  // chosen by this figure, not by the balance, so the same points are not offered twice.
  const std::int64_t points_usable = customer_less_floor_zero(customer.points_balance, points_spent);
  VORLEK_TRY_AS(auto rewards,
                repo::catalogue::redeemable_rewards(reader, points_usable, branch_uuid, time_util::utc_date(now_ms)),
                errors::from_db);
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(reader), errors::from_db);
  VORLEK_TRY_AS(const std::int64_t credit_used, repo::sales::unsynced_credit_cents(reader, customer.uuid),
                errors::from_db);

  // A customer created on this till has no balances from a pull, so no "as at" time is given; for
  // others it is the device's last pull.
  CustomerSummary summary{.customer_uuid = customer.uuid,
                          .name = customer.name,
                          .phone = customer.phone,
                          .phone_masked = printing::mask_phone_number(customer.phone),
                          .points_balance = customer.points_balance,
                          .points_usable = points_usable,
                          .tier_name = customer.tier_name,
                          .credit_enabled = customer.credit_enabled,
                          .credit_available_cents = std::nullopt,
                          .credit_balance_cents = customer.credit_balance_cents,
                          .balances_as_at = customer.created_locally ? std::nullopt : device.last_pull_at,
                          .created_on_this_till = customer.created_locally,
                          .rewards = {}};
  // An absent credit figure stays absent instead of turning into 0.
  if (customer.credit_available_cents)
    summary.credit_available_cents = customer_less_floor_zero(*customer.credit_available_cents, credit_used);
  summary.rewards.reserve(rewards.size());
  for (Reward& reward : rewards) summary.rewards.push_back(customer_reward_offer(std::move(reward)));
  return summary;
}

}  // namespace catalogue_ops

namespace database {

namespace {

using catalogue_ops::CustomerSummary;
using errors::PosError;

constexpr std::size_t kCustomerNameCharacters = 120;

}  // namespace

// A number that cannot be normalised is an error, but a valid number nobody has is a success with
// an empty result.
std::expected<std::optional<CustomerSummary>, PosError> find_customer(till::Till& till, std::string_view phone) {
  const auto normalised = catalogue_ops::normalise_phone(phone);
  if (!normalised) return std::unexpected(PosError(errors::kinds::PhoneInvalid{}));
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<std::optional<CustomerSummary>, PosError> {
    VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
    VORLEK_TRY_AS(auto found, repo::people::customer_by_phone(conn, *normalised), errors::from_db);
    if (!found) return std::nullopt;
    VORLEK_TRY(auto summary, catalogue_ops::customer_summary(conn, *found, state.branch_uuid));
    return summary;
  });
}

// Here an unknown uuid is an error, unlike an unknown phone number in find_customer.
std::expected<CustomerSummary, PosError> customer(till::Till& till, std::string_view customer_uuid) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<CustomerSummary, PosError> {
    VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
    VORLEK_TRY_AS(auto found, repo::people::customer_by_uuid(conn, customer_uuid), errors::from_db);
    if (!found) return std::unexpected(PosError(errors::kinds::CustomerNotFound{}));
    return catalogue_ops::customer_summary(conn, *found, state.branch_uuid);
  });
}

std::expected<CustomerSummary, PosError> create_customer(till::Till& till, const auth::Session& session,
                                                         const NewCustomer& input) {
  VORLEK_TRY(auto device, till.opened_ready());
  // The till's own session is returned, and its staff uuid is what the queued mutation records.
  VORLEK_TRY(const auth::Session staff, auth_ops::require_active_staff(till, device->db, session));
  const auto phone = catalogue_ops::normalise_phone(input.phone);
  if (!phone) return std::unexpected(PosError(errors::kinds::PhoneInvalid{}));
  const std::optional<std::string> name = selling::trimmed_text(input.name, kCustomerNameCharacters);
  VORLEK_TRY_VOID(device->db.check_disk_space());
  // Made once, ahead of the write, because the row, the mutation and the final read must all name
  // the same customer.
  const std::string uuid = ids::new_uuid();

  VORLEK_TRY_VOID(device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    // Looked up inside the write, so no other write can add the same number between this check and
    // the insert. The error carries the existing customer's uuid.
    VORLEK_TRY_AS(auto existing, repo::people::customer_by_phone(conn, *phone), errors::from_db);
    if (existing) return std::unexpected(PosError(errors::kinds::CustomerExists{existing->uuid}));
    VORLEK_TRY_VOID_AS(repo::people::insert_local_customer(conn, uuid, *phone, name), errors::from_db);
    // The insert takes no consent argument, so the choice is stored by a second statement in the
    // same write.
    VORLEK_TRY_VOID_AS(conn.execute("UPDATE customers SET marketing_opt_in = ?2 WHERE uuid = ?1", uuid,
                                    input.sms_offers_consent),
                       errors::from_db);
    // The consent key differs from the column name, and a missing name is sent as an explicit
    // null.
    nlohmann::json payload{{"uuid", uuid},
                           {"phone", *phone},
                           {"name", name ? nlohmann::json(*name) : nlohmann::json(nullptr)},
                           {"marketing_sms_opt_in", input.sms_offers_consent}};
    // Queued in the same write as the row, so that the two are kept together.
    VORLEK_TRY_VOID(selling::queue_mutation(conn, "customer.created", uuid, std::nullopt, staff.staff_uuid,
                                            std::move(payload)));
    return {};
  }));
  // Runs after the write has ended, since it opens its own read and must find the new row.
  return customer(till, uuid);
}

}  // namespace database
