/*
 * Reads a sale's payments from JSON and checks them against the sale's total. The tables at the
 * top tell the JSON reader which texts and fields a tender has, and the two parsing functions rely
 * on them alone. check_tenders then walks the list once, testing each payment while it sums the
 * amounts paid, the change and the confirmed cash. Only after that walk does it compare the sum
 * with the total, so a faulty single payment is reported ahead of a mismatch.
 */
#include "pricing/tender_check.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "pricing/overflow.hpp"
#include "records/bounded_json.hpp"
#include "records/money.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/utf8_text.hpp"

template <>
struct json::EnumTexts<pricing::TenderStatus> {
  static constexpr std::string_view name = "TenderStatus";
  // Listed in the order of the enumerators, Confirmed before Pending; a new status needs its text
  // at the same place.
  static constexpr std::array<std::string_view, 2> texts{"confirmed", "pending"};
};

// The array form follows this order: the status before the M-Pesa payment, and every field after the
// amount may be left off the end.
template <>
struct json::Table<pricing::Tender> {
  static constexpr std::string_view name = "struct Tender";
  static constexpr auto fields = std::tuple{
      json::field("method", &pricing::Tender::method),
      json::field_as<json::Cents>("amount_cents", &pricing::Tender::amount_cents),
      json::field_as<json::OrNull<std::int64_t, json::Cents>>("tendered_cents", &pricing::Tender::tendered_cents,
                                                              json::defaulted),
      json::field("reference", &pricing::Tender::reference, json::defaulted),
      json::field("payer_name", &pricing::Tender::payer_name, json::defaulted),
      json::field("payer_phone", &pricing::Tender::payer_phone, json::defaulted),
      json::field("status", &pricing::Tender::status, json::defaulted),
      json::field("mpesa_c2b_payment_uuid", &pricing::Tender::mpesa_c2b_payment_uuid, json::defaulted),
  };
};

namespace pricing {

// Leaves tendered_cents empty and the status at its default, so check_tenders sees no change to
// give.
Tender Tender::make(PaymentMethod method, std::int64_t amount_cents, std::optional<std::string> reference) {
  Tender tender;
  tender.method = method;
  tender.amount_cents = amount_cents;
  tender.reference = std::move(reference);
  return tender;
}

std::expected<std::vector<Tender>, json::Error> Tender::list_from_json(const nlohmann::json& value) {
  return json::from_value<std::vector<Tender>>(value);
}

std::expected<TenderStatus, json::Error> tender_status_from_json(const nlohmann::json& value) {
  return json::from_value<TenderStatus>(value);
}

}  // namespace pricing

namespace pricing::engine {

namespace {

// The limit is inclusive: six tenders pass and a seventh refuses the sale.
constexpr std::size_t kMaxTenders = 6;

// A text of blanks alone counts as missing.
bool has_text(const std::optional<std::string>& text) { return text && !utf8::trim(*text).empty(); }

}  // namespace

std::expected<TenderCheck, PricingError> check_tenders(std::int64_t total_cents, std::span<const Tender> tenders) {
  if (tenders.size() > kMaxTenders) return std::unexpected(PricingError{perr::TooManyTenders{kMaxTenders}});

  std::int64_t paid = 0;
  std::int64_t change = 0;
  std::int64_t cash = 0;
  std::size_t change_tenders = 0;
  for (std::size_t i = 0; i < tenders.size(); ++i) {
    const Tender& tender = tenders[i];
    // Mixed only describes a sale paid in several ways, so it can be a result below but not a
    // single payment's method.
    if (tender.method == PaymentMethod::Mixed)
      return std::unexpected(PricingError{perr::TenderMethodInvalid{i}});
    if (tender.amount_cents < 1) return std::unexpected(PricingError{perr::TenderAmountInvalid{i}});
    if (tender.tendered_cents) {
      if (tender.method != PaymentMethod::Cash) return std::unexpected(PricingError{perr::TenderedOnlyForCash{i}});
      if (*tender.tendered_cents < tender.amount_cents)
        return std::unexpected(PricingError{perr::TenderedBelowAmount{i}});
      // 1000 handed over for an amount of 800 gives 200 of change. Only the amount counts as paid,
      // not the cash handed over.
      const auto given = money::sub(*tender.tendered_cents, tender.amount_cents);
      const auto sum = given ? money::add(change, *given) : std::nullopt;
      if (!sum) return std::unexpected(overflow());
      change = *sum;
      ++change_tenders;
    }
    if (tender.status == TenderStatus::Pending) {
      if (tender.method != PaymentMethod::Mpesa || !has_text(tender.reference))
        return std::unexpected(PricingError{perr::PendingOnlyForMpesaWithReference{i}});
    } else if (tender.method == PaymentMethod::Cash) {
      // A pending cash tender has been refused just above, so this sum holds confirmed cash alone.
      const auto sum = money::add(cash, tender.amount_cents);
      if (!sum) return std::unexpected(overflow());
      cash = *sum;
    }
    // Pending payments count towards the total as well.
    const auto sum = money::add(paid, tender.amount_cents);
    if (!sum) return std::unexpected(overflow());
    paid = *sum;
  }

  if (change_tenders >= 2) return std::unexpected(PricingError{perr::MoreThanOneChangeTender{}});
  // The match must be exact, over or under. An empty list passes only for a total of 0.
  if (paid != total_cents) return std::unexpected(PricingError{perr::TendersDoNotMatchTotal{paid, total_cents}});

  TenderCheck check;
  check.total_cents = total_cents;
  check.change_cents = change;
  check.cash_cents = cash;
  if (tenders.size() == 1) check.payment_method = tenders.front().method;
  if (tenders.size() > 1) check.payment_method = PaymentMethod::Mixed;
  check.has_cash = cash > 0;
  return check;
}

}  // namespace pricing::engine
