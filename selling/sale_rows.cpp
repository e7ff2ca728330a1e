/*
 * Prepares what is stored for a completed sale: the rows for its lines, payments, promotions and
 * redemptions, and the uuids they carry. settle_line_uuids has to run before line_rows, because it
 * rewrites uuids inside the priced cart that the rows then copy. It and sync_online read the
 * database; the row builders work purely in memory, and nothing here writes a row. Positions tie
 * the results together, since lines, weighings, tenders and payment uuids are all matched by
 * index.
 */
#include "selling/sale_rows.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/db_errors.hpp"
#include "db/local_settings.hpp"
#include "db/sales.hpp"
#include "records/ids.hpp"
#include "records/try.hpp"

namespace selling {
namespace sale_rows_parts {

// The cast matters: isxdigit is undefined for a negative char, which bytes above 127 can be.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Checks the 8-4-4-4-12 shape and the hex digits only, not the uuid's version or variant.
bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace sale_rows_parts

using namespace sale_rows_parts;

// Only the stored text "1" means online; a missing setting means offline. A failed read is
// returned as an error, not taken as offline.
std::expected<bool, errors::PosError> sync_online(db::Connection& connection) {
  VORLEK_TRY_AS(const auto value, repo::local_settings::get(connection, "sync.online"), errors::from_db);
  return value && *value == "1";
}

// The weighings have one entry per cart line. A line added by a reward is not a cart line, so it
// is given none, whatever its index.
std::optional<scale_ops::LineWeight> weighing_for_line(const LineWeighings& weighings, std::size_t line_index,
                                                       bool added_by_reward) {
  if (added_by_reward || line_index >= weighings.size()) return std::nullopt;
  return weighings[line_index];
}

// Passes the weighing through only when a staff member approved it; the weight source plays no
// part.
std::optional<scale_ops::LineWeight> typed_weight_approval(const std::optional<scale_ops::LineWeight>& weighing) {
  if (!weighing || !weighing->approved_by_staff_uuid) return std::nullopt;
  return weighing;
}

std::optional<std::string> weighing_reading_uuid(const scale_ops::LineWeight& weighing) {
  return weighing.scale_reading_uuid;
}

// Made once, ahead of both the payload and the payment rows, so that each tender has one uuid in
// both.
std::vector<std::string> new_payment_uuids(const std::vector<pricing::Tender>& tenders) {
  std::vector<std::string> uuids;
  uuids.reserve(tenders.size());
  for (std::size_t i = 0; i < tenders.size(); ++i) uuids.push_back(ids::new_uuid());
  return uuids;
}

// Accepts four forms, told apart by length and prefix: 32 bare hex digits, 36 characters with
// hyphens, 38 with braces around those, and 45 with the urn prefix in any letter case.
bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated(text.substr(1, 36));
  constexpr std::string_view urn = "urn:uuid:";
  if (starts_with_ignoring_case(text, urn)) return is_hyphenated(text.substr(urn.size()));
  return is_hyphenated(text);
}

// A line keeps its uuid only if it is valid uuid text, was not added by a reward, is not used by
// an earlier line of this sale and is not already stored; otherwise it gets a fresh one. The
// stored uuids are read before any line is changed, so a failed read leaves the priced cart
// untouched.
std::expected<void, errors::PosError> settle_line_uuids(db::Connection& connection, pricing::PricedCart& priced) {
  auto& lines = priced.lines;
  // The first loop overwrites the line uuids, but the deposit links still hold the sent text, so
  // that text is kept here to compare with.
  std::vector<std::string> as_sent;
  as_sent.reserve(lines.size());
  std::map<std::string, std::string> replaced;  // text sent -> new uuid; a later replacement wins
  std::set<std::string> taken;
  auto may_keep = [](const pricing::PricedLine& line) { return !line.added_by_reward && is_uuid_text(line.line_uuid); };
  std::vector<std::string> candidates;
  // Lines that must get a new uuid anyway are not looked up.
  for (const auto& line : lines)
    if (may_keep(line)) candidates.push_back(line.line_uuid);
  VORLEK_TRY_AS(const auto stored, repo::sales::stored_lines(connection, candidates), errors::from_db);
  for (auto& line : lines) {
    as_sent.push_back(line.line_uuid);
    // Among lines sent with the same uuid the first keeps it and the later ones are replaced.
    const bool keep = may_keep(line) && !taken.contains(line.line_uuid) && !stored.contains(line.line_uuid);
    if (!keep) {
      std::string fresh = ids::new_uuid();
      // Recorded under the old text, so this must come before line_uuid is overwritten.
      replaced.insert_or_assign(line.line_uuid, fresh);
      line.line_uuid = std::move(fresh);
    }
    // Adds the final uuid, kept or fresh, so later lines are checked against what will really be
    // stored.
    taken.insert(line.line_uuid);
  }
  // Two bottle lines sent with one uuid keep their own deposit lines: each deposit line follows its bottle.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& parent = lines[i].deposit_for_line_uuid;
    if (!parent) continue;
    // The line right before is tried first. Bottles sent as X and X, each followed by its deposit
    // line, become X and Y; the map knows only X to Y and would hand both deposits to the second
    // bottle, while the neighbour gives X to the first and Y to the second.
    if (i > 0 && as_sent[i - 1] == *parent) {
      parent = lines[i - 1].line_uuid;
    } else if (const auto found = replaced.find(*parent); found != replaced.end()) {
      // For a deposit line that does not stand behind its parent. If the map has no entry either,
      // the parent was not replaced and the link stays as sent.
      parent = found->second;
    }
  }
  return {};
}

// Gives one row per priced line, including those added by a reward, which the payload leaves out.
// Call it after settle_line_uuids, as the uuids and deposit links are copied as they stand.
std::vector<SaleLineRow> line_rows(const std::string& sale_uuid, const pricing::PricedCart& priced, const Cart& cart,
                                   const LineWeighings& weighings) {
  std::vector<SaleLineRow> rows;
  rows.reserve(priced.lines.size());
  for (const auto& line : priced.lines) {
    SaleLineRow row;
    row.uuid = line.line_uuid;
    row.sale_uuid = sale_uuid;
    // The line's own index, the same number that picks its weighing below.
    row.position = static_cast<std::int64_t>(line.index);
    row.item_uuid = line.item_uuid;
    row.variant_uuid = line.variant_uuid;
    row.item_unit_uuid = line.item_unit_uuid;
    row.unit_factor_milli = line.unit_factor_milli;
    row.unit_symbol = line.unit_symbol;
    row.name = line.name;
    if (line.kind) row.item_kind = std::string(line.kind->text());
    row.quantity = line.quantity;
    if (line.per_unit) row.per_unit = std::string(line.per_unit->unit.text());
    row.unit_price_cents = line.unit_price_cents;
    row.price_cents = line.price_cents;
    row.embedded_price = line.embedded_price;
    row.offer_uuid = line.offer_uuid;
    row.offer_discount_cents = line.offer_discount_cents;
    row.promotion_discount_cents = line.promotion_discount_cents;
    row.staff_discount_cents = line.staff_discount_cents;
    row.reward_discount_cents = line.reward_discount_cents;
    row.discount_reason = line.discount_reason;
    row.charged_cents = line.charged_cents;
    row.sale_discount_share_cents = line.sale_discount_share_cents;
    row.net_cents = line.net_cents;
    // An untaxed line leaves all four tax fields at their defaults, which keeps "no tax worked
    // out" apart from a tax of 0 cents.
    if (line.tax) {
      row.tax_code = std::string(line.tax->code.code());
      row.tax_rate_basis_points = line.tax->rate_basis_points;
      row.taxable_cents = line.tax->taxable_cents;
      row.tax_cents = line.tax->tax_cents;
    }
    row.tracks_stock = line.tracks_stock;
    row.stock_quantity = line.stock_quantity;
    row.scanned_barcode = line.scanned_barcode;
    row.note = line.note;
    row.membership_covered = line.membership_covered;
    row.membership_uuid = line.membership_uuid;
    row.added_by_reward = line.added_by_reward;
    row.is_custom = line.is_custom;
    if (const auto weighing = weighing_for_line(weighings, line.index, line.added_by_reward)) {
      row.weight_source = weighing->weight_source;
      row.scale_reading_uuid = weighing->scale_reading_uuid;
      row.weight_approved_by_staff_uuid = weighing->approved_by_staff_uuid;
    }
    row.deposit_for_line_uuid = line.deposit_for_line_uuid;
    // The same condition as in payload_item, so the row and the payload name the same
    // confirmation.
    if (line.age_restricted && cart.age_check) {
      row.age_confirmed_at = cart.age_check->confirmed_at;
      row.age_confirmed_by_staff_uuid = cart.age_check->confirmed_by_staff_uuid;
    }
    row.package_items = line.package_items;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SalePaymentRow> payment_rows(const std::string& sale_uuid, const std::vector<pricing::Tender>& tenders,
                                         const std::vector<std::string>& payment_uuids, std::int64_t now_ms) {
  std::vector<SalePaymentRow> rows;
  rows.reserve(tenders.size());
  for (std::size_t i = 0; i < tenders.size(); ++i) {
    const auto& tender = tenders[i];
    SalePaymentRow row;
    // A tender beyond the list gets a uuid known only to this row, so pass one for each tender
    // when the payload must match.
    row.uuid = i < payment_uuids.size() ? payment_uuids[i] : ids::new_uuid();
    row.sale_uuid = sale_uuid;
    row.position = static_cast<std::int64_t>(i);
    row.method = tender.method;
    row.amount_cents = tender.amount_cents;
    row.tendered_cents = tender.tendered_cents;
    // Change exists for cash only: 1000 tendered for an amount of 850 gives 150. For other methods
    // the field stays at its default, even with a tendered amount.
    if (tender.method == pricing::PaymentMethod::Cash && tender.tendered_cents)
      row.change_cents = *tender.tendered_cents - tender.amount_cents;
    row.reference = tender.reference;
    row.payer_name = tender.payer_name;
    row.payer_phone = tender.payer_phone;
    // Translates between two enums of the same name, the pricing one and the record one; anything
    // but Pending becomes Confirmed.
    row.status = tender.status == pricing::TenderStatus::Pending ? TenderStatus::Pending : TenderStatus::Confirmed;
    row.c2b_payment_uuid = tender.mpesa_c2b_payment_uuid;
    row.created_at = now_ms;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Position is the place in the priced cart's promotion list, so the rows keep that order.
std::vector<SalePromotionRow> promotion_rows(const std::string& sale_uuid, const pricing::PricedCart& priced) {
  std::vector<SalePromotionRow> rows;
  rows.reserve(priced.promotions.size());
  for (std::size_t i = 0; i < priced.promotions.size(); ++i) {
    const auto& promotion = priced.promotions[i];
    rows.push_back(SalePromotionRow{.sale_uuid = sale_uuid,
                                    .position = static_cast<std::int64_t>(i),
                                    .promotion_uuid = promotion.promotion_uuid,
                                    .name = promotion.name,
                                    .applications = promotion.applications,
                                    .discount_cents = promotion.discount_cents});
  }
  return rows;
}

// Each call makes new uuids, so build these rows once per sale and reuse them.
std::vector<SaleRedemptionRow> redemption_rows(const std::string& sale_uuid, const pricing::PricedCart& priced) {
  std::vector<SaleRedemptionRow> rows;
  rows.reserve(priced.redemptions.size());
  for (const auto& redemption : priced.redemptions) {
    SaleRedemptionRow row;
    row.uuid = ids::new_uuid();
    row.sale_uuid = sale_uuid;
    row.reward_uuid = redemption.reward_uuid;
    row.stamp_progress_uuid = redemption.stamp_progress_uuid;
    row.title = redemption.title;
    row.kind = std::string(pricing::redemption_kind_text(redemption.kind));
    if (redemption.line_index) row.line_position = static_cast<std::int64_t>(*redemption.line_index);
    row.discount_cents = redemption.discount_cents;
    row.points_spent = redemption.points_spent;
    // Set on each row without looking at the connection state.
    row.redeemed_offline = true;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace selling
