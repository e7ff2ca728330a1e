#pragma once
// What a person did on a screen that lives nowhere else until it is recorded: the payments added on a bill's
// pay screen (and the equal parts it is paid in), and who locked the till. Kept in local settings so that a
// new page, a restart or a power cut finds them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/record_json.hpp"
#include "records/staff_session.hpp"

namespace screen_ops {

// The pay screen of one bill as it stood; the till keeps at most one.
struct KeptBillPayment {
  std::string staff_uuid;  // whose session saved it
  std::string staff_name;
  std::string sale_uuid;
  std::int64_t saved_at = 0;
  json::Value payment;  // the screen's own snapshot, kept as given

  bool operator==(const KeptBillPayment&) const = default;
};

// Who locked the till, kept until someone signs in or out.
struct TillLock {
  std::string staff_uuid;
  std::string staff_name;
  std::int64_t locked_at = 0;

  bool operator==(const TillLock&) const = default;
};

// Replaces the kept bill payment with `payment` for the bill `sale_uuid`, saved by the session's staff member
// at `saved_at`. open_sale_too_large past kOpenSaleMaxBytes; nothing is stored then.
std::expected<void, errors::PosError> save_bill_payment(till::Till& till, const auth::Session& session,
                                                        const std::string& sale_uuid, const json::Value& payment,
                                                        std::int64_t saved_at);
// None when nothing is kept or the kept text is not a bill payment.
std::expected<std::optional<KeptBillPayment>, errors::PosError> bill_payment(till::Till& till);
// Forgets the kept payment when it is the bill's; another bill's stays. Clearing nothing succeeds.
std::expected<void, errors::PosError> clear_bill_payment(till::Till& till, const std::string& sale_uuid);

// The till is locked by the session's staff member at `locked_at`.
std::expected<void, errors::PosError> lock_till(till::Till& till, const auth::Session& session,
                                                std::int64_t locked_at);
std::expected<std::optional<TillLock>, errors::PosError> till_lock(till::Till& till);
// Unlocking a till that is not locked succeeds.
std::expected<void, errors::PosError> unlock_till(till::Till& till);

}  // namespace screen_ops

template <>
struct json::Table<screen_ops::KeptBillPayment> {
  static constexpr std::string_view name = "struct KeptBillPayment";
  static constexpr auto fields = std::tuple{
      json::field("staff_uuid", &screen_ops::KeptBillPayment::staff_uuid),
      json::field("staff_name", &screen_ops::KeptBillPayment::staff_name),
      json::field("sale_uuid", &screen_ops::KeptBillPayment::sale_uuid),
      json::field("saved_at", &screen_ops::KeptBillPayment::saved_at),
      json::field("payment", &screen_ops::KeptBillPayment::payment),
  };
};

template <>
struct json::Table<screen_ops::TillLock> {
  static constexpr std::string_view name = "struct TillLock";
  static constexpr auto fields = std::tuple{
      json::field("staff_uuid", &screen_ops::TillLock::staff_uuid),
      json::field("staff_name", &screen_ops::TillLock::staff_name),
      json::field("locked_at", &screen_ops::TillLock::locked_at),
  };
};
