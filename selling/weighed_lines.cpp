/*
 * Decides for the cart lines where each weight came from and refuses the cart at the first line
 * whose weight cannot be accounted for. A line that names a scale reading must agree with that
 * reading; a weighed line without one is tried as a label weight first and then as a typed weight.
 * Two pieces of state run through the loop: the readings already taken by this cart and a cursor
 * into the approvals. Checking a reading does not claim it: claim_scale_reading is a separate step
 * that can still fail.
 */
#include "selling/weighed_lines.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "auth/permissions.hpp"
#include "core/db_errors.hpp"
#include "db/scales.hpp"
#include "records/decimal.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/resolve_code.hpp"
#include "selling/weight_unit.hpp"

namespace scale_ops {

namespace weighed_lines_detail {

// Values outside the 64-bit range stop at its nearest end, where a plain cast would wrap and could
// turn a huge limit negative.
std::int64_t clamp_to_int64(__int128 value) {
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The catalogue item whose quantity is a weight; none for custom lines, sale units and other items.
const CatalogueItem* weighed_item(const pricing::PricingCatalogue& items, const CartLine& line) {
  const auto* catalogue = std::get_if<CartLineItem::Catalogue>(&line.item.source);
  if (catalogue == nullptr || catalogue->item_unit_uuid) return nullptr;
  const CatalogueItem* item = items.item(catalogue->item_uuid);
  if (item == nullptr || !catalogue_ops::weight_unit(*item)) return nullptr;
  return item;
}

// The line was scanned from a scale label that still stands for this item and this weight or price.
std::expected<bool, errors::PosError> weighed_by_label(db::Connection& conn, const CartLine& line,
                                                       std::string_view item_uuid) {
  if (!line.scanned_barcode) return false;
  // The barcode is resolved again instead of relying on the line, so the label counts only while
  // it still leads to this item.
  VORLEK_TRY(const catalogue_ops::CodeLookup lookup, catalogue_ops::resolve_code(conn, *line.scanned_barcode));
  const auto* match = std::get_if<catalogue_ops::CodeLookup::Item>(&lookup.match);
  if (match == nullptr || match->item_uuid != item_uuid) return false;
  // If the label resolves to 0.750 and the line now says 0.800, this is false and the weight is
  // handled as typed.
  if (match->matched_by == "scale_weight") return match->quantity && *match->quantity == line.quantity;
  if (match->matched_by == "scale_price") {
    // For a price label the embedded price is what must agree, not the quantity; a price missing
    // on either side counts as no match.
    return match->embedded_price_cents && line.embedded_price_cents &&
           *match->embedded_price_cents == *line.embedded_price_cents;
  }
  return false;
}

LineWeight weight_from(std::string_view source) {
  LineWeight weight;
  weight.weight_source = source;
  return weight;
}

LineWeight approved_weight(std::string staff_uuid, std::string_view through) {
  LineWeight weight = weight_from("typed_approved");
  weight.approved_by_staff_uuid = std::move(staff_uuid);
  weight.approved_through = std::string(through);
  return weight;
}

// A typed weight: allowed as it is, by the session, or by the next manager approval not yet taken.
std::expected<LineWeight, errors::PosError> typed_weight(bool enforce, const auth::Session& session,
                                                         const std::vector<auth::Approval>& approvals,
                                                         std::size_t& approval_cursor, std::size_t line_index) {
  // When typing is not restricted, the approvals are left untouched and nobody is recorded as
  // approving.
  if (!enforce) return weight_from("typed");
  if (auth::has_permission(session, Permission::PosWeightsTypeIn)) {
    return approved_weight(session.staff_uuid, "session_permission");
  }
  // The cursor belongs to the caller and only moves forward, so one approval covers one line. With
  // approvals for void, weight, weight and three typed lines, the first line takes index 1, the
  // second index 2 and the third is refused.
  for (; approval_cursor < approvals.size(); ++approval_cursor) {
    const auth::Approval& approval = approvals[approval_cursor];
    if (approval.permission != Permission::PosWeightsTypeIn) continue;
    // Returning skips the loop's own increment, so the cursor is moved past the taken approval
    // here.
    ++approval_cursor;
    return approved_weight(approval.manager_staff_uuid, "manager_approval");
  }
  return std::unexpected(errors::PosError(errors::kinds::TypedWeightNotAllowed{line_index}));
}

}  // namespace weighed_lines_detail

std::expected<std::vector<std::optional<LineWeight>>, errors::PosError> check_weighed_lines_at(
    db::Connection& transaction, const pricing::PricingCatalogue& items, std::int64_t max_age_minutes,
    bool forbid_typed, const std::vector<CartLine>& lines, const auth::Session& session,
    const std::vector<auth::Approval>& approvals, std::int64_t now_ms) {
  VORLEK_TRY_AS(const std::optional<repo::scales::ScaleRow> scale, repo::scales::active(transaction),
                errors::from_db);
  // Minutes to milliseconds, so 5 becomes 300000. The product is formed in 128 bits because a very
  // large setting would overflow 64.
  const std::int64_t max_age_ms = weighed_lines_detail::clamp_to_int64(static_cast<__int128>(max_age_minutes) * 60000);
  // Without an active scale, typed weights are accepted even when the setting forbids them.
  const bool enforce = scale.has_value() && forbid_typed;

  std::vector<std::string> used_readings;
  std::size_t approval_cursor = 0;
  std::vector<std::optional<LineWeight>> weights;
  weights.reserve(lines.size());

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const CartLine& line = lines[i];
    if (std::holds_alternative<CartLineItem::Custom>(line.item.source)) {
      // The empty entry keeps weights[i] paired with lines[i].
      weights.emplace_back();
      continue;
    }
    const CatalogueItem* item = weighed_lines_detail::weighed_item(items, line);
    if (item == nullptr) {
      // A reading attached to an item that is not sold by weight is an error, not something to
      // ignore.
      if (line.scale_reading_uuid) return std::unexpected(reading_invalid(i, "not_weighed"));
      weights.emplace_back();
      continue;
    }
    const auto& catalogue = std::get<CartLineItem::Catalogue>(line.item.source);

    if (!line.scale_reading_uuid) {
      // The label is tried before the typed rules so that a labelled line uses up no approval.
      VORLEK_TRY(const bool labelled, weighed_lines_detail::weighed_by_label(transaction, line, catalogue.item_uuid));
      if (labelled) {
        weights.emplace_back(weighed_lines_detail::weight_from("label"));
        continue;
      }
      VORLEK_TRY(LineWeight typed, weighed_lines_detail::typed_weight(enforce, session, approvals, approval_cursor, i));
      weights.emplace_back(std::move(typed));
      continue;
    }

    const std::string& reading_uuid = *line.scale_reading_uuid;
    VORLEK_TRY_AS(const std::optional<repo::scales::ScaleReading> reading,
                  repo::scales::reading(transaction, reading_uuid), errors::from_db);
    if (!reading) return std::unexpected(reading_invalid(i, "unknown"));
    if (reading->item_uuid != catalogue.item_uuid || reading->variant_uuid != catalogue.variant_uuid) {
      return std::unexpected(reading_invalid(i, "other_item"));
    }
    // The stored row shows use by a recorded sale; used_readings catches two lines of this cart
    // naming the same reading, which the row does not show yet.
    if (reading->used_by_sale_uuid || std::ranges::find(used_readings, reading_uuid) != used_readings.end()) {
      return std::unexpected(reading_invalid(i, "already_used"));
    }
    // Compared as text, so the stored quantity must be written in the same form that quantity_text
    // produces.
    if (pricing::decimal::quantity_text(line.quantity) != reading->quantity) {
      return std::unexpected(reading_invalid(i, "quantity_changed"));
    }
    // Both the id and the serial number must match the active scale, so a different device under
    // the same id is refused. With no active scale, a reading cannot be accepted.
    if (!scale || reading->scale_id != scale->id || reading->scale_serial_number != scale->serial_number) {
      return std::unexpected(reading_invalid(i, "other_scale"));
    }
    // The subtraction is widened to avoid overflow. An age equal to the limit still passes: at 5
    // minutes, 300000 ms is accepted and 300001 is too old.
    if (static_cast<__int128>(now_ms) - reading->read_at > max_age_ms) {
      return std::unexpected(reading_invalid(i, "too_old"));
    }
    used_readings.push_back(reading_uuid);
    LineWeight weighed = weighed_lines_detail::weight_from("scale");
    weighed.scale_reading_uuid = reading_uuid;
    weighed.scale_serial_number = reading->scale_serial_number;
    weights.emplace_back(std::move(weighed));
  }
  return weights;
}

std::expected<std::vector<std::optional<LineWeight>>, errors::PosError> check_weighed_lines(
    db::Connection& transaction, const pricing::PricingCatalogue& items, std::int64_t max_age_minutes,
    bool forbid_typed, const std::vector<CartLine>& lines, const auth::Session& session,
    const std::vector<auth::Approval>& approvals) {
  // The clock is read once, so all lines of the cart are judged against the same moment.
  return check_weighed_lines_at(transaction, items, max_age_minutes, forbid_typed, lines, session, approvals,
                                time_util::now_ms());
}

std::expected<void, errors::PosError> claim_scale_reading(db::Connection& transaction, std::string_view reading_uuid,
                                                          std::string_view sale_uuid, std::string_view line_uuid,
                                                          std::size_t line_index) {
  VORLEK_TRY_AS(const bool claimed, repo::scales::claim_reading(transaction, reading_uuid, sale_uuid, line_uuid),
                errors::from_db);
  // A reading that passed the earlier check can still fail to be claimed; the caller then gets the
  // same "already_used" reason as from the check.
  if (!claimed) return std::unexpected(reading_invalid(line_index, "already_used"));
  return {};
}

// The checks pass a `line_index` that counts from 0 in cart order.
errors::PosError reading_invalid(std::size_t line_index, std::string_view reason) {
  return errors::PosError(errors::kinds::ScaleReadingInvalid{line_index, std::string(reason)});
}

}  // namespace scale_ops
