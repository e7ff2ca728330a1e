/*
 * Turns back office offer records into rows of offers and reads those rows back as Offer values
 * for pricing. Writing gathers the separate rule fields into one JSON text with fixed keys, which
 * OfferRules::from_json_text parses on load. Odd input is mostly absorbed: the writer fills in
 * defaults, and the loader skips unknown kinds and falls back to zero or empty rules. The sort
 * order is settled by reads before the upsert, so apply_offer relies on the caller's write
 * transaction to keep two new offers from taking the same number.
 */
#include "db/offers.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "db/rows.hpp"
#include "records/change_values.hpp"

namespace {

using Json = nlohmann::json;

pricing::ExactDecimal offer_value(std::string_view text) {
  return pricing::decimal::parse_exact(text).value_or(pricing::ExactDecimal{});
}

// Points into data, so the result is valid only while data lives. A key present with a JSON null
// still gives a non-null pointer, which offer_rules relies on.
const Json* member(const Json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  const auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

Json array_or_empty(const Json* value) { return value != nullptr && value->is_array() ? *value : Json::array(); }

// All seven keys; a JSON object writes them in ascending order.
Json offer_rules(const Json& data) {
  Json rules = Json::object();
  for (std::string_view key : {"days_of_week", "time_windows", "branch_uuids", "vehicle_types"})
    rules[std::string(key)] = array_or_empty(member(data, key));
  // A present "catalogue_item_uuids" wins even when it is no list.
  const Json* items = member(data, "catalogue_item_uuids");
  // With catalogue_item_uuids null and item_uuids ["a"], the result is [], not ["a"].
  rules["item_uuids"] = array_or_empty(items != nullptr ? items : member(data, "item_uuids"));
  for (std::string_view key : {"starts_on", "ends_on"}) {
    const Json* date = member(data, key);
    // Copied as sent, with no check of type or format; a missing date is null.
    rules[std::string(key)] = date != nullptr ? *date : Json(nullptr);
  }
  return rules;
}

// Takes the first it finds of tie_break_order, sort_order, the stored place and the end of the
// list. An update without either number thus keeps its place, and a new offer goes last: 8 when
// the highest is 7, 1 in an empty table.
std::expected<std::int64_t, db::DbError> offer_sort_order(db::Connection& conn, const Json& data,
                                                        const std::string& uuid) {
  auto read_integer = [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); };
  // Runs before the record's own numbers are looked at, so a failure here fails the call even when
  // one of them is present.
  auto stored = repo::query_one_row(conn, "SELECT sort_order FROM offers WHERE uuid = ?1", read_integer, uuid);
  if (!stored) return std::unexpected(stored.error());
  if (auto tie_break = repo::changes::json_i64(data, "tie_break_order")) return *tie_break;
  if (auto sort_order = repo::changes::json_i64(data, "sort_order")) return *sort_order;
  if (*stored) return **stored;
  auto next = repo::query_one_row(conn, "SELECT COALESCE(max(sort_order), 0) + 1 FROM offers", read_integer);
  if (!next) return std::unexpected(next.error());
  return next->value_or(1);
}

}  // namespace

namespace repo::catalogue {

std::expected<std::vector<Offer>, db::DbError> load_offers(db::Connection& conn) {
  // Offers that share a sort_order come back in no set order among themselves.
  auto stmt = conn.prepare(
      "SELECT uuid, name, kind, value, sort_order, rules, is_active FROM offers ORDER BY sort_order");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::string, std::string, std::string, std::int64_t, std::string,
                               std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());

  std::vector<Offer> offers;
  offers.reserve(rows->size());
  for (auto& [uuid, name, kind_text, value, sort_order, rules, is_active] : *rows) {
    const auto kind = offer_kind_from_text(kind_text);
    if (!kind) continue;
    offers.push_back(Offer{
        .uuid = std::move(uuid),
        .name = std::move(name),
        .kind = *kind,
        .value = offer_value(value),
        .sort_order = sort_order,
        .rules = OfferRules::from_json_text(rules).value_or(OfferRules{}),
        .is_active = is_active != 0,
    });
  }
  return offers;
}

}  // namespace repo::catalogue

namespace repo::changes {

std::expected<void, db::DbError> apply_offer(db::Connection& conn, const Json& data, std::int64_t seq) {
  const Json rules = offer_rules(data);
  const std::string value = json_text(data, "value").value_or("0");
  const std::string uuid = json_text(data, "uuid").value_or("");
  auto sort_order = offer_sort_order(conn, data, uuid);
  if (!sort_order) return std::unexpected(sort_order.error());
  const std::string name = json_text(data, "name").value_or("");
  // Stored as sent, even a kind this till does not know; the load leaves such rows out.
  const std::string kind = json_text(data, "kind").value_or("percent_off");

  std::string rules_text;
  // Text that is not UTF-8 in a rule list or date surfaces here, before the row is touched.
  try {
    rules_text = rules.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
  // A change without the field switches the offer on, even one switched off earlier.
  const bool is_active = json_bool(data, "is_active", true);

  // The stored updated_seq is replaced without being compared, so the change applied last wins.
  auto stored = conn.execute(
      "INSERT INTO offers (uuid, name, kind, value, sort_order, rules, is_active, updated_seq) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT (uuid) DO UPDATE SET name = excluded.name, kind = excluded.kind, value = excluded.value, "
      "sort_order = excluded.sort_order, rules = excluded.rules, is_active = excluded.is_active, "
      "updated_seq = excluded.updated_seq",
      uuid, name, kind, value, *sort_order, rules_text, is_active, seq);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

}  // namespace repo::changes
