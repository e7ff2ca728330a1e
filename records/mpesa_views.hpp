#pragma once
// M-Pesa payments as the sale screen lists and reserves them.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "records/record_json.hpp"

// A customer payment the cashier can still claim.
struct MpesaPaymentView {
  std::string uuid;
  std::string trans_id;
  std::int64_t amount_cents = 0;
  std::optional<std::string> paid_at;  // the back office's text, unread
  std::optional<std::string> payer_name;
  std::optional<std::string> phone_last_digits;  // up to three digits; "" when the masked number has none

  bool operator==(const MpesaPaymentView&) const = default;
};

// A payment held for this till until `reserved_until` (the back office's text).
struct MpesaPaymentReservation {
  std::string payment_uuid;
  std::int64_t amount_cents = 0;
  std::string reserved_until;

  bool operator==(const MpesaPaymentReservation&) const = default;
};

template <>
struct json::Table<MpesaPaymentView> {
  using R = MpesaPaymentView;
  static constexpr std::string_view name = "struct MpesaPaymentView";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &R::uuid),
      json::field("trans_id", &R::trans_id),
      json::field("amount_cents", &R::amount_cents),
      json::field("paid_at", &R::paid_at),
      json::field("payer_name", &R::payer_name),
      json::field("phone_last_digits", &R::phone_last_digits),
  };
};

template <>
struct json::Table<MpesaPaymentReservation> {
  using R = MpesaPaymentReservation;
  static constexpr std::string_view name = "struct MpesaPaymentReservation";
  static constexpr auto fields = std::tuple{
      json::field("payment_uuid", &R::payment_uuid),
      json::field("amount_cents", &R::amount_cents),
      json::field("reserved_until", &R::reserved_until),
  };
};
