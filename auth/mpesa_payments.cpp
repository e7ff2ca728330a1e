/*
 * Lists, reserves and releases M-Pesa payments for the opened till through the back office's API.
 * Each call takes the opened device, builds a client from it, and returns at the first step that
 * fails. Listing also reads the till's branch from the local database and filters the answer here
 * by status, branch and age. Reserving gives two of the API's refusals an error kind of their own;
 * other API failures go through one shared conversion.
 */
#include "auth/mpesa_payments.hpp"

#include <utility>

#include "db/device_state.hpp"
#include "records/change_values.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "till/back_office.hpp"

namespace screen_ops {
namespace {

constexpr std::int64_t kClaimWindowMs = 900'000;

errors::PosError mpesa_api_error(api::ApiError error) { return errors::PosError::from_api_error(std::move(error)); }

// A till without a device_state row gets a not-found error, so listing stops before it asks the
// back office.
std::expected<std::string, errors::PosError> mpesa_device_branch(till::OpenTill& device) {
  return device.db.read([](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
    VORLEK_TRY_AS(auto state, repo::device_state::load(conn), errors::PosError::from_db_error);
    if (!state) return std::unexpected(errors::PosError::from_db_error(db::DbError::not_found("device_state")));
    return std::move(state->branch_uuid);
  });
}

// Taken by value so that its strings can be moved out. Of the phone number only the last digits
// reach the view, and without a number that field keeps its default.
MpesaPaymentView mpesa_payment_view(api::MpesaC2bPayment payment) {
  MpesaPaymentView view;
  view.uuid = std::move(payment.uuid);
  view.trans_id = std::move(payment.trans_id);
  view.amount_cents = payment.amount_cents;
  view.paid_at = std::move(payment.trans_time);
  view.payer_name = std::move(payment.payer_name);
  if (payment.msisdn_masked) view.phone_last_digits = phone_last_digits(*payment.msisdn_masked);
  return view;
}

}  // namespace

bool payment_is_claimable(const api::MpesaC2bPayment& payment, std::string_view branch_uuid, std::int64_t cutoff_ms) {
  if (payment.status != "unclaimed") return false;
  // A payment without a location passes for every branch; one with a location must match this
  // branch exactly.
  if (payment.location_uuid && *payment.location_uuid != branch_uuid) return false;
  if (!payment.trans_time) return true;
  const auto paid_ms = repo::changes::json_timestamp_ms(json::Value(*payment.trans_time));
  // The cutoff itself still counts: with now at 1,000,000 the cutoff is 100,000, so a payment at
  // 100,000 is kept and one at 99,999 is dropped.
  return !paid_ms || *paid_ms >= cutoff_ms;
}

std::string phone_last_digits(std::string_view masked) {
  // Mask characters are skipped wherever they stand: "2547*****678" collects "2547678" and gives
  // "678", while "*42" gives "42".
  std::string digits;
  for (char c : masked)
    if (c >= '0' && c <= '9') digits += c;
  return digits.size() > 3 ? digits.substr(digits.size() - 3) : digits;
}

std::expected<std::vector<MpesaPaymentView>, errors::PosError> mpesa_payments(till::Till& till) {
  return mpesa_payments_at(till, time_util::now_ms());
}

std::expected<std::vector<MpesaPaymentView>, errors::PosError> mpesa_payments_at(till::Till& till,
                                                                                 std::int64_t now_ms) {
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY(const std::string branch_uuid, mpesa_device_branch(*device));
  VORLEK_TRY(auto client, till::api_client(till, *device));
  VORLEK_TRY_AS(auto answer, api::mpesa_payments(client), mpesa_api_error);
  const std::int64_t cutoff_ms = now_ms - kClaimWindowMs;
  std::vector<MpesaPaymentView> views;
  // Each payment is tested before it is moved into its view, as the test still reads its fields.
  for (auto& payment : answer.record)
    if (payment_is_claimable(payment, branch_uuid, cutoff_ms)) views.push_back(mpesa_payment_view(std::move(payment)));
  return views;
}

std::expected<MpesaPaymentReservation, errors::PosError> reserve_mpesa_payment(till::Till& till,
                                                                              std::string_view payment_uuid) {
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY(auto client, till::api_client(till, *device));
  // Kept whole instead of unwrapped by the macro, because the kind of error decides the answer.
  auto answer = api::reserve_mpesa_payment(client, payment_uuid);
  if (!answer) {
    const api::ApiError& error = answer.error();
    if (error.is<api::api_error::NotFound>())
      return std::unexpected(errors::PosError{errors::kinds::PaymentNotFound{}});
    // A refusal for a taken payment can come as Conflict or as an unexpected response with status
    // 409. The pointer is null for other kinds, so it is tested before the status is read.
    const auto* unexpected = error.get<api::api_error::UnexpectedResponse>();
    if (error.is<api::api_error::Conflict>() || (unexpected && unexpected->status == 409))
      return std::unexpected(errors::PosError{errors::kinds::PaymentTaken{}});
    // This moves the error that `error` and `unexpected` refer to, so neither may be read
    // afterwards.
    return std::unexpected(mpesa_api_error(std::move(answer.error())));
  }
  auto& reservation = answer->record;
  return MpesaPaymentReservation{std::move(reservation.data.uuid), reservation.data.amount_cents,
                                 std::move(reservation.reserved_until)};
}

std::expected<void, errors::PosError> release_mpesa_payment(till::Till& till, std::string_view payment_uuid) {
  VORLEK_TRY(auto device, till.opened());
  VORLEK_TRY(auto client, till::api_client(till, *device));
  VORLEK_TRY_VOID_AS(api::release_mpesa_payment(client, payment_uuid), mpesa_api_error);
  return {};
}

}  // namespace screen_ops
