/*
 * Looks up a sale by the text typed or scanned and builds the view of what can still be returned.
 * A sale of this till and a recent receipt both end up as a SaleRecord, so returnable_sale builds
 * the view the same way for either. Earlier returns are read from the local database on each call,
 * and the field tables below drive the JSON text of the result.
 */
#include "selling/returnable_sale.hpp"

#include <algorithm>
#include <tuple>

#include "core/db_errors.hpp"
#include "db/json_error_text.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "records/money.hpp"
#include "records/payment_method_json.hpp"
#include "records/record_json.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

// Both tables stand ahead of to_json, because a template has to be specialised before the first
// use that would instantiate it.
template <>
struct json::Table<returns_ops::ReturnableLine> {
  using L = returns_ops::ReturnableLine;
  static constexpr std::string_view name = "struct ReturnableLine";
  // The order here is the order of the keys, and a member without an entry is missing from the
  // JSON.
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &L::line_uuid),
      json::field("name", &L::name),
      json::field("quantity_sold", &L::quantity_sold),
      json::field("quantity_returned", &L::quantity_returned),
      json::field("quantity_returnable", &L::quantity_returnable),
      json::field("net_cents", &L::net_cents),
      json::field("refunded_cents", &L::refunded_cents),
      json::field("discount_returned_cents", &L::discount_returned_cents),
      json::field("tracks_stock", &L::tracks_stock),
      json::field("deposit_for_line_uuid", &L::deposit_for_line_uuid),
  };
};

template <>
struct json::Table<returns_ops::ReturnableSale> {
  using S = returns_ops::ReturnableSale;
  static constexpr std::string_view name = "struct ReturnableSale";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &S::sale_uuid),
      json::field("receipt_number", &S::receipt_number),
      json::field("sold_at", &S::sold_at),
      json::field("customer_uuid", &S::customer_uuid),
      json::field("total_cents", &S::total_cents),
      json::field("tenders", &S::tenders),
      json::field("lines", &S::lines),
      json::field("sold_on_this_till", &S::sold_on_this_till),
      json::field("voided", &S::voided),
  };
};

namespace returns_ops {

std::string ReturnableSale::to_json() const { return json::to_text(*this); }

// A voided sale is not refused here, only marked in the view; check_return is what turns it down.
std::expected<ReturnableSale, errors::PosError> returnable_sale(db::Connection& connection, const SaleRecord& sale,
                                                                bool sold_on_this_till) {
  VORLEK_TRY_AS(const auto history, repo::sales::returned_lines(connection, sale.header.uuid), errors::from_db);

  ReturnableSale view;
  view.sale_uuid = sale.header.uuid;
  view.receipt_number = sale.header.receipt_number;
  view.sold_at = sale.header.created_at;
  view.customer_uuid = sale.header.customer_uuid;
  view.total_cents = sale.header.total_cents;
  view.sold_on_this_till = sold_on_this_till;
  view.voided = sale.header.status == SaleStatus::Voided;
  for (const SalePaymentRow& payment : sale.payments) view.tenders.emplace_back(payment.method, payment.amount_cents);

  for (const SaleLineRow& line : sale.lines) {
    if (line.added_by_reward) continue;
    // A line with no earlier returns keeps these default totals.
    ReturnedTotals returned;
    if (auto it = history.find(line.uuid); it != history.end()) returned = it->second;
    ReturnableLine out;
    out.line_uuid = line.uuid;
    out.name = line.name;
    out.quantity_sold = line.quantity;
    out.quantity_returned = returned.quantity;
    // Sold 3000 with 1000 returned leaves 2000; if more was returned than sold, the result is 0.
    out.quantity_returnable.thousandths = money::saturate(
        std::max<money::Wide>(0, money::Wide{line.quantity.thousandths} - returned.quantity.thousandths));
    // The stored net alone. compute_return also gives back tax that was added on top of the
    // prices.
    out.net_cents = line.net_cents;
    out.refunded_cents = returned.refund_cents;
    out.discount_returned_cents = returned.discount_cents;
    out.tracks_stock = line.tracks_stock;
    out.deposit_for_line_uuid = line.deposit_for_line_uuid;
    view.lines.push_back(std::move(out));
  }
  return view;
}

std::expected<ReturnableSale, errors::PosError> find_sale_for_return(till::Till& till,
                                                                     const std::string& receipt_number_or_uuid) {
  VORLEK_TRY(auto device, till.opened());
  // Both lookups and the read of earlier returns happen inside this one database read.
  return device->db.read([&](db::Connection& conn) -> std::expected<ReturnableSale, errors::PosError> {
    const std::string key{utf8::trim(receipt_number_or_uuid)};
    VORLEK_TRY_AS(std::optional<SaleRecord> own, repo::sales::load_sale(conn, key), errors::from_db);
    // A sale stored on this till wins, so the recent receipts are searched only when there is
    // none.
    if (own) return returnable_sale(conn, *own, true);

    VORLEK_TRY_AS(std::optional<nlohmann::json> payload, repo::sales::recent_receipt(conn, key), errors::from_db);
    if (!payload) return std::unexpected(errors::PosError{errors::kinds::SaleNotFound{}});
    auto decoded = SaleRecord::from_json(*payload);
    // A receipt that is there but cannot be decoded is reported as a database error, not as a sale
    // that was not found.
    if (!decoded) return std::unexpected(errors::from_db(repo::json_error_text(decoded.error())));
    return returnable_sale(conn, *decoded, false);
  });
}

}  // namespace returns_ops
