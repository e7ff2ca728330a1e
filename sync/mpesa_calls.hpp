#pragma once
// M-Pesa payments that the back office received for the business: the list, and reserving and releasing
// one for this till while the cashier completes the sale.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/bounded_json.hpp"
#include "records/record_json.hpp"
#include "sync/api_client.hpp"

namespace api {

// One payment as the back office reports it.
struct MpesaC2bPayment {
  std::string uuid;
  std::string trans_id;  // the M-Pesa transaction code
  std::int64_t amount_cents = 0;
  std::optional<std::string> trans_time;  // RFC 3339 text, passed on unread
  std::optional<std::string> payer_name;
  std::optional<std::string> msisdn_masked;  // masked by the back office; never unmasked, logged or stored
  std::optional<std::string> location_uuid;
  std::string status;  // "unclaimed" means free to take
  bool amount_mismatch = false;
  bool operator==(const MpesaC2bPayment&) const = default;
};

// The answer to a reservation; not wrapped, the payment sits in its own `data` member.
struct MpesaReservation {
  MpesaC2bPayment data;
  std::string reserved_until;  // passed on unread
  bool operator==(const MpesaReservation&) const = default;
};

}  // namespace api

template <>
struct json::Table<api::MpesaC2bPayment> {
  using P = api::MpesaC2bPayment;
  static constexpr std::string_view name = "struct MpesaC2bPayment";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &P::uuid),
      json::field("trans_id", &P::trans_id),
      json::field_as<json::Cents>("amount_cents", &P::amount_cents),
      json::field("trans_time", &P::trans_time),
      json::field("payer_name", &P::payer_name),
      json::field("msisdn_masked", &P::msisdn_masked),
      json::field("location_uuid", &P::location_uuid),
      json::field("status", &P::status),
      json::field("amount_mismatch", &P::amount_mismatch, json::defaulted),
  };
};

template <>
struct json::Table<api::MpesaReservation> {
  using R = api::MpesaReservation;
  static constexpr std::string_view name = "struct MpesaReservation";
  static constexpr auto fields = std::tuple{
      json::field("data", &R::data),
      json::field("reserved_until", &R::reserved_until),
  };
};

namespace api {

// {"data": [payments]}; one unreadable payment refuses the whole list.
inline std::expected<void, json::Error> read_mpesa_payment_list(json::Reader& reader,
                                                                std::vector<MpesaC2bPayment>& out) {
  return read_data_wrapper(reader, out, json::Codec<std::vector<MpesaC2bPayment>>::read_text);
}

inline std::expected<void, json::Error> read_mpesa_reservation(json::Reader& reader, MpesaReservation& out) {
  return json::Codec<MpesaReservation>::read_text(reader, out);
}

// GET "/pos/mpesa/payments": the payments in the answer's order.
std::expected<Answer<std::vector<MpesaC2bPayment>>, ApiError> mpesa_payments(const ApiClient& client);
// POST "/pos/mpesa/payments/{uuid}/reserve".
std::expected<Answer<MpesaReservation>, ApiError> reserve_mpesa_payment(const ApiClient& client,
                                                                        std::string_view payment_uuid);
// DELETE "/pos/mpesa/payments/{uuid}/reserve"; any JSON answer, or none, is success.
std::expected<void, ApiError> release_mpesa_payment(const ApiClient& client, std::string_view payment_uuid);

}  // namespace api
