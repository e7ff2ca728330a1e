/*
 * Turns one promotion change from JSON into a Promotion and upserts it by uuid. apply_promotion
 * drives the steps: it matches the kind, reads the rules and tiers, settles the sort order against
 * the table, fills in the remaining fields and writes the row. Rules or tiers that fail to parse
 * refuse the whole change, while group members and quantities that cannot be read are dropped and
 * the rest is still stored. The anonymous helpers serve apply_promotion alone; the two JSON
 * readers after them are also open to other callers.
 */
#include "db/promotion_changes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "db/change_fields.hpp"
#include "db/rows.hpp"
#include "records/change_values.hpp"

namespace repo::changes {
namespace {

using Json = nlohmann::json;

// The text is matched exactly and is also what goes into the kind column, so changing an entry
// changes both what is accepted and what is stored.
constexpr std::array<std::pair<std::string_view, PromotionKind>, 3> kKinds{{
    {"mix_and_match", PromotionKind::MixAndMatch},
    {"buy_get", PromotionKind::BuyGet},
    {"tiered", PromotionKind::Tiered},
}};

// Missing, null and wrongly typed values all come out as []. For example, "days_of_week": "mon" is
// treated as no days given and does not refuse the change.
Json array_or_empty(const Json& data, std::string_view key) {
  const Json& value = field_or_null(data, key);
  return value.is_array() ? value : Json::array();
}

// Only the five limits the back office sends for a promotion; items and vehicle types stay empty.
std::expected<OfferRules, db::DbError> promotion_rules(const Json& data) {
  // Built afresh so that OfferRules::from_json sees no other keys of the change. The two dates are
  // passed on as they came, so a malformed one is for from_json to judge, unlike the lists, which
  // are replaced by [] when they are not arrays.
  Json rules = Json::object();
  rules["days_of_week"] = array_or_empty(data, "days_of_week");
  rules["time_windows"] = array_or_empty(data, "time_windows");
  rules["starts_on"] = field_or_null(data, "starts_on");
  rules["ends_on"] = field_or_null(data, "ends_on");
  rules["branch_uuids"] = array_or_empty(data, "branch_uuids");
  auto read = OfferRules::from_json(rules);
  if (!read) return std::unexpected(db::DbError::json(std::move(read.error().message)));
  return std::move(*read);
}

std::expected<std::vector<PromotionTier>, db::DbError> promotion_tiers(const Json& data) {
  const Json& tiers = field_or_null(data, "tiers");
  // Only an actual array can fail. Missing tiers, or an object in their place, simply mean a
  // promotion without tiers.
  if (!tiers.is_array()) return std::vector<PromotionTier>{};
  auto read = PromotionTier::list_from_json(tiers);
  if (!read) return std::unexpected(db::DbError::json(std::move(read.error().message)));
  return std::move(*read);
}

// Picks the first that is present: tie_break_order, sort_order, the stored order, then one past
// the highest. With 4 stored, a change carrying tie_break_order 2 and sort_order 7 gives 2, and
// one carrying neither keeps 4. A new promotion gets 10 when the highest is 9.
std::expected<std::int64_t, db::DbError> promotion_sort_order(db::Connection& conn, const Json& data,
                                                        const std::string& uuid) {
  auto stored = repo::query_one_row(
      conn, "SELECT sort_order FROM promotions WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, uuid);
  // The lookup runs even when the change brings its own order, so a database error is returned
  // either way.
  if (!stored) return std::unexpected(stored.error());
  if (auto tie_break = json_i64(data, "tie_break_order")) return *tie_break;
  if (auto sort_order = json_i64(data, "sort_order")) return *sort_order;
  // The outer optional is empty when the uuid has no row yet; only then is a new number worked
  // out.
  if (*stored) return **stored;
  // max() over an empty table is NULL, which COALESCE turns into 0, so the first promotion gets 1.
  auto next = repo::query_one_row(
      conn, "SELECT COALESCE(max(sort_order), 0) + 1 FROM promotions",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!next) return std::unexpected(next.error());
  return next->value_or(1);
}

}  // namespace

std::optional<pricing::Quantity> json_optional_quantity(const Json& data, std::string_view key) {
  const auto text = json_text(data, key);
  if (!text) return std::nullopt;
  auto quantity = pricing::decimal::parse_quantity(*text);
  // Text that does not parse counts the same as a missing field, so it cannot refuse a change.
  if (!quantity) return std::nullopt;
  return *quantity;
}

std::optional<std::vector<PromotionGroupItem>> json_group_items(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto items = value.find("items");
  if (items == value.end() || !items->is_array()) return std::nullopt;
  std::vector<PromotionGroupItem> members;
  // An unreadable element is skipped, so the result can be shorter than the array, or even empty.
  // An empty list still differs from none, which means there was no group object to read.
  for (const auto& element : *items)
    if (auto member = PromotionGroupItem::from_change(element)) members.push_back(std::move(*member));
  return members;
}

std::expected<void, db::DbError> apply_promotion(db::Connection& conn, const Json& data, std::int64_t seq) {
  Promotion promotion;
  promotion.uuid = json_text(data, "uuid").value_or("");

  const auto kind_text = json_text(data, "kind");
  // kind_text is tested before it is dereferenced, so a change without a kind matches nothing and
  // takes the same path as an unknown one.
  const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                 [&](const auto& k) { return kind_text && k.first == *kind_text; });
  if (kind == kKinds.end()) {
    SPDLOG_WARN("ignored a promotion of a kind this app does not know promotion={}", promotion.uuid);
    // Returning here leaves any row already stored under this uuid as it was.
    return {};
  }
  promotion.kind = kind->second;

  // Both read before the database is touched, so a refused change has run no statement.
  auto rules = promotion_rules(data);
  if (!rules) return std::unexpected(rules.error());
  promotion.rules = std::move(*rules);
  auto tiers = promotion_tiers(data);
  if (!tiers) return std::unexpected(tiers.error());
  promotion.tiers = std::move(*tiers);

  auto sort_order = promotion_sort_order(conn, data, promotion.uuid);
  if (!sort_order) return std::unexpected(sort_order.error());
  promotion.sort_order = *sort_order;

  promotion.name = json_text(data, "name").value_or("");
  promotion.is_active = json_bool(data, "is_active", true);
  // A missing group becomes an empty list, while get_group stays optional, so a promotion without
  // one can be told from one whose list is empty.
  promotion.group = json_group_items(field_or_null(data, "group")).value_or(std::vector<PromotionGroupItem>{});
  promotion.get_group = json_group_items(field_or_null(data, "get_group"));
  promotion.buy_quantity = json_optional_quantity(data, "buy_quantity");
  promotion.get_quantity = json_optional_quantity(data, "get_quantity");
  promotion.counts_by_measure = json_bool(data, "counts_by_measure", false);
  promotion.bundle_price_cents = json_cents(data, "bundle_price_cents");
  promotion.percent_off = json_i64(data, "percent_off");

  // Written in the record's own key order, which the definition keeps.
  const std::string definition = promotion.to_json_text();
  // Name, kind, sort order and active flag are stored in columns as well as in the definition, and
  // load_promotions takes the order and the flag from the columns. seq is not compared with the
  // stored updated_seq, so the change applied last wins.
  auto stored = conn.execute(
      "INSERT INTO promotions (uuid, name, kind, sort_order, definition, is_active, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, kind = excluded.kind, "
      "sort_order = excluded.sort_order, definition = excluded.definition, is_active = excluded.is_active, "
      "updated_seq = excluded.updated_seq",
      promotion.uuid, promotion.name, kind->first, promotion.sort_order, definition, promotion.is_active, seq);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace repo::changes
