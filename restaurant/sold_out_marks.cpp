/*
 * Sets and lifts sold-out marks on dishes and modifiers, and turns a stored mark into what the
 * screens show. Setting and lifting each change the local row and queue the matching mutation in
 * one change_tab callback, so the till and the back office are told of the same change. Names are
 * not stored with the mark but looked up when it is shown.
 */
#include "restaurant/sold_out_marks.hpp"

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/catalogue_items.hpp"
#include "db/dish_options.hpp"
#include "db/sync_cursors.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace restaurant_ops {

namespace {

// Shown when the marked item or modifier can no longer be found, so the mark stays visible and can
// still be lifted.
constexpr std::string_view kRemovedDish = "Removed dish";

// Keeps the key in the payload with a JSON null, so an absent uuid is stated and not left out.
nlohmann::json or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::expected<SoldOutMark, errors::PosError> sold_out_mark(db::Connection& conn,
                                                           const repo::restaurant::SoldOutItem& mark) {
  SoldOutMark shown{mark.uuid,       mark.item_uuid, mark.variant_uuid, mark.modifier_uuid,
                    std::string(kRemovedDish), mark.until, mark.marked_at};
  // A mark on a variant also takes this branch and shows the item's name.
  if (mark.item_uuid) {
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, *mark.item_uuid), errors::from_db);
    if (item) shown.name = item->name;
  } else if (mark.modifier_uuid) {
    VORLEK_TRY_AS(const auto modifier, repo::restaurant::modifier(conn, *mark.modifier_uuid), errors::from_db);
    if (modifier) shown.name = modifier->name;
  }
  return shown;
}

std::expected<SoldOutMark, errors::PosError> mark_sold_out(till::Till& till, const auth::Session& session,
                                                           const std::optional<std::string>& item_uuid,
                                                           const std::optional<std::string>& variant_uuid,
                                                           const std::optional<std::string>& modifier_uuid,
                                                           bool manual) {
  // Taken once, so the mark's time, its business date and the queued payload agree even around the
  // change of day.
  const std::int64_t now = time_util::now_ms();
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live)
                                       -> std::expected<SoldOutMark, errors::PosError> {
    // Equal means both were given or neither was. A mark must name exactly one target, an item or
    // a modifier.
    if (item_uuid.has_value() == modifier_uuid.has_value()) {
      return std::unexpected(errors::PosError(errors::kinds::LineNotOnTab{}));
    }
    VORLEK_TRY(const auto settings, settings::Settings::load(conn));
    repo::restaurant::SoldOutItem mark;
    mark.uuid = ids::new_uuid();
    mark.item_uuid = item_uuid;
    // A variant has meaning just within its item, so one passed along with a modifier is dropped.
    if (item_uuid) mark.variant_uuid = variant_uuid;
    mark.modifier_uuid = modifier_uuid;
    mark.until = manual ? "manual" : "end_of_day";
    mark.business_date = business_date(settings, now);
    mark.marked_at = now;
    // Stores how far the change stream had been read when the mark was made, or 0 when there is no
    // cursor yet.
    VORLEK_TRY_AS(const auto seq, repo::changes::cursor(conn, "changes"), errors::from_db);
    VORLEK_TRY_VOID_AS(repo::restaurant::insert_sold_out(conn, mark, live.staff_uuid, seq.value_or(0)),
                       errors::from_db);
    // The item's uuid travels under the key service_uuid. The payload is built from `mark`, so it
    // repeats what was stored, including a dropped variant.
    const nlohmann::json payload = {{"marked_at", selling::rfc3339_from_ms(now)},
                                    {"modifier_uuid", or_null(mark.modifier_uuid)},
                                    {"service_uuid", or_null(mark.item_uuid)},
                                    {"sold_out_uuid", mark.uuid},
                                    {"until", mark.until},
                                    {"variant_uuid", or_null(mark.variant_uuid)}};
    VORLEK_TRY_VOID(selling::queue_mutation(conn, "item.sold_out", mark.uuid, std::nullopt, live.staff_uuid, payload));
    return sold_out_mark(conn, mark);
  });
}

std::expected<void, errors::PosError> back_on(till::Till& till, const auth::Session& session,
                                              std::string_view sold_out_uuid) {
  const std::int64_t now = time_util::now_ms();
  return change_tab(till, session, [&](db::Connection& conn, const auth::Session& live)
                                       -> std::expected<void, errors::PosError> {
    VORLEK_TRY_AS(const auto mark, repo::restaurant::sold_out_item(conn, sold_out_uuid), errors::from_db);
    if (!mark) return std::unexpected(errors::PosError(errors::kinds::LineNotOnTab{}));
    // Deletes by item and modifier, not by the mark's own uuid, and the variant is not passed. The
    // mark has to be read first because it supplies these keys.
    VORLEK_TRY_VOID_AS(repo::restaurant::delete_sold_out_for(conn, mark->item_uuid, mark->modifier_uuid),
                       errors::from_db);
    const nlohmann::json payload = {{"cleared_at", selling::rfc3339_from_ms(now)}, {"sold_out_uuid", mark->uuid}};
    // Lifting is a change of its own with a fresh uuid; the mark's uuid goes along to say which
    // mark it ends.
    VORLEK_TRY_VOID(selling::queue_mutation(conn, "item.back_on", ids::new_uuid(), mark->uuid, live.staff_uuid,
                                            payload));
    return {};
  });
}

}  // namespace restaurant_ops
