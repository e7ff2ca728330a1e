/*
 * Builds the M-Pesa requests and hands them to the shared send helpers, with a reader where the
 * answer is decoded; release passes none, since it reports only success or failure.
 */
#include "sync/mpesa_calls.hpp"

#include <string>
#include <utility>

namespace api {
namespace {

// Reserving and releasing use the same path and differ only in the method; the uuid goes through
// path_segment as the one part that comes from the caller.
Request reservation_request(Method method, std::string_view payment_uuid) {
  return Request{method, "/pos/mpesa/payments/" + path_segment(payment_uuid) + "/reserve", {}, {}};
}

}  // namespace

std::expected<Answer<std::vector<MpesaC2bPayment>>, ApiError> mpesa_payments(const ApiClient& client) {
  return send<std::vector<MpesaC2bPayment>>(client, Request{Method::Get, "/pos/mpesa/payments", {}, {}},
                                            read_mpesa_payment_list);
}

std::expected<Answer<MpesaReservation>, ApiError> reserve_mpesa_payment(const ApiClient& client,
                                                                        std::string_view payment_uuid) {
  return send<MpesaReservation>(client, reservation_request(Method::Post, payment_uuid), read_mpesa_reservation);
}

std::expected<void, ApiError> release_mpesa_payment(const ApiClient& client, std::string_view payment_uuid) {
  auto answer = send_without_body(client, reservation_request(Method::Delete, payment_uuid));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

}  // namespace api
