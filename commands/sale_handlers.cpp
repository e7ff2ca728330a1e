/*
 * Prices a cart, records a sale and works out how far the tenders cover a total. The first two
 * pass their arguments to the selling operations on the core, which decide the outcome. The third
 * is plain arithmetic done here and answered at once, and its result struct is turned into JSON
 * through the field table below.
 */
#include "commands/sale_handlers.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "commands/argument_roads.hpp"
#include "commands/arguments.hpp"
#include "commands/sale_results.hpp"
#include "records/money.hpp"
#include "records/record_json.hpp"
#include "selling/complete_sale.hpp"

namespace commands {

namespace {

// All amounts are in cents. At most one of remaining_cents and over_cents is above zero, and
// change_cents is counted apart from both.
struct TenderProgress {
  std::int64_t total_cents = 0;
  std::int64_t paid_cents = 0;
  std::int64_t remaining_cents = 0;
  std::int64_t over_cents = 0;
  std::int64_t change_cents = 0;
  bool complete = false;
};

}  // namespace

}  // namespace commands

// The specialisation has to be declared in the namespace of json::Table and before to_text is
// first used with this type, which is why the commands namespace is closed and reopened around it.
// The strings are the keys of the answer.
template <>
struct json::Table<commands::TenderProgress> {
  static constexpr std::string_view name = "struct TenderProgress";
  static constexpr auto fields = std::tuple{
      json::field("total_cents", &commands::TenderProgress::total_cents),
      json::field("paid_cents", &commands::TenderProgress::paid_cents),
      json::field("remaining_cents", &commands::TenderProgress::remaining_cents),
      json::field("over_cents", &commands::TenderProgress::over_cents),
      json::field("change_cents", &commands::TenderProgress::change_cents),
      json::field("complete", &commands::TenderProgress::complete),
  };
};

namespace commands {

namespace {

using money::Wide;

// Sums taken in 128 bits, so amounts near the 64-bit limits never wrap; each figure shown is held at the
// 64-bit bounds (completing such a sale is refused as an overflow).
TenderProgress progress_of(std::int64_t total_cents, const std::vector<pricing::Tender>& tenders) {
  Wide paid = 0;
  Wide change = 0;
  for (const pricing::Tender& t : tenders) {
    // Only positive amounts count as paid; a zero or negative one adds nothing.
    if (t.amount_cents > 0) paid += t.amount_cents;
    // Change comes only from cash with a tendered figure, and is what was handed over beyond the
    // amount put to the sale. For a total of 1000 with card 400 and cash 600 tendered as 1000,
    // paid is 1000, change 400, remaining and over 0, and complete is true.
    if (t.method == pricing::PaymentMethod::Cash && t.tendered_cents) {
      // Widened before subtracting, so that the difference itself cannot overflow 64 bits.
      const Wide extra = Wide{*t.tendered_cents} - t.amount_cents;
      if (extra > 0) change += extra;
    }
  }
  const Wide total = total_cents;
  return TenderProgress{
      .total_cents = total_cents,
      .paid_cents = money::saturate(paid),
      .remaining_cents = money::saturate(std::max<Wide>(total - paid, 0)),
      .over_cents = money::saturate(std::max<Wide>(paid - total, 0)),
      .change_cents = money::saturate(change),
      // On the exact sum: a paid figure held at the bound must not match a total at the bound.
      .complete = paid == total,
  };
}

}  // namespace

void price_cart(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto cart = call.arg<Cart>("cart", read_cart);
  if (!cart) return;
  // Approvals that were left off become an empty list below; approvals that could not be read end
  // the handler.
  auto approvals = call.optional_arg<std::vector<auth::Approval>>("approvals", read_approvals);
  if (!approvals) return;
  std::move(call).run_on_core(
      [session = std::move(*session), cart = std::move(*cart),
       approvals = std::move(*approvals).value_or(std::vector<auth::Approval>{})](till::Till& till) {
        return selling::price_cart(till, session, cart, approvals);
      },
      [](selling::PriceQuote& quote) { return reply_pricing(std::move(quote)); });
}

// run_checkout supplies the session, cart, tenders and approvals to the first function; the second
// words the recorded sale.
void complete_sale(Call call) {
  run_checkout(
      std::move(call),
      [](till::Till& till, const auth::Session& session, const Cart& cart,
         const std::vector<pricing::Tender>& tenders, const std::vector<auth::Approval>& approvals) {
        return selling::complete_sale(till, session, cart, tenders, approvals);
      },
      [](selling::CompletedSale& sale) { return reply_completed_sale(std::move(sale)); });
}

void tender_progress(Call call) {
  auto total = call.arg<std::int64_t>("totalCents", read_cents);
  if (!total) return;
  auto tenders = call.arg<std::vector<pricing::Tender>>("tenders", read_tenders);
  if (!tenders) return;
  // Resolved directly, so the call is not moved into a core operation as it is in the other
  // handlers.
  call.resolve(json::to_text(progress_of(*total, *tenders)));
}

}  // namespace commands
