// Applied mutations of sales, stock, returns, customers and shifts, and the order of the whole step.
#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/shared_reads.hpp"
#include "db/customers.hpp"
#include "db/rows.hpp"
#include "db/sale_returns.hpp"
#include "db/sales.hpp"
#include "db/shifts.hpp"
#include "db/stock.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "till/hook_steps.hpp"

namespace hooks {

namespace {

using Result = std::optional<nlohmann::json>;

// Lets callers read members without testing for a missing result: text_member and integer_member
// both answer nullopt for a JSON null. The null is static so that the returned reference stays
// valid.
const nlohmann::json& or_null(const Result& result) {
  static const nlohmann::json null_value;
  return result ? *result : null_value;
}

// A sale answered without a result is still marked as synced and its stock settled; only points,
// customer and receipt data stay empty and the lines keep their uuids.
std::expected<void, db::DbError> sale_step(db::Connection& conn, std::string_view sale_uuid, const Result& result,
                                           std::int64_t now) {
  const auto& r = or_null(result);
  VORLEK_TRY_VOID(repo::sales::mark_sale_synced(conn, sale_uuid, now, integer_member(r, "points_awarded"),
                                                text_member(r, "customer_uuid"), text_member(r, "receipt_code"),
                                                text_member(r, "receipt_url")));
  VORLEK_TRY_VOID(settle_sale_stock(conn, sale_uuid, +1));
  return remap_sale_line_uuids(conn, sale_uuid, result);
}

// Only an adjustment finds a quantity here; a count matches no row and just gets its sync time. An
// adjustment of 2.5 adds -2500 thousandths, which takes the now applied change back out of the
// local delta.
std::expected<void, db::DbError> stock_step(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                            std::int64_t now) {
  const std::string item = text_member(entry.payload, "catalogue_item_uuid").value_or("");
  const auto variant = text_member(entry.payload, "catalogue_variant_uuid");
  VORLEK_TRY(auto quantity, repo::query_one_row(
                                conn, "SELECT quantity FROM stock_changes WHERE uuid = ?1 AND kind = 'adjusted'",
                                [](const db::Statement& s) { return db::read_column<std::string>(s, 0); },
                                entry.entity_uuid));
  if (quantity) {
    VORLEK_TRY(auto q, repo::sales::parse_quantity(*quantity));
    VORLEK_TRY_VOID(repo::stock::add_local_delta(conn, item, variant, -q.thousandths));
  }
  return conn.run("UPDATE stock_changes SET synced_at = ?2 WHERE uuid = ?1", entry.entity_uuid, now);
}

// database::exchange_sale_of_return answers a return that is not stored with the access layer's no-row
// failure; here that means there is no exchange sale.
bool is_no_row(const db::DbError& error) {
  // Both the code and the exact text must match, so this depends on the access layer's wording. If
  // that text changed, return_step would fail for every return that is not stored.
  const auto* sqlite = error.get<db::dberr::Sqlite>();
  return sqlite && sqlite->code == 0 && sqlite->message == "query returned no rows";
}

// Settles both halves of a return: goods put back into stock count negative, goods handed out in
// an exchange count positive. Returning one piece and taking two of the same item adds -1000 and
// then +2000 thousandths.
std::expected<void, db::DbError> return_step(db::Connection& conn, std::string_view return_uuid, const Result& result,
                                             std::int64_t now) {
  VORLEK_TRY_VOID(repo::sales::mark_return_synced(conn, return_uuid, now, result));
  VORLEK_TRY(auto stmt,
             conn.prepare("SELECT sl.item_uuid, sl.variant_uuid, rl.stock_quantity FROM sale_return_lines rl\n"
                          "         JOIN sale_lines sl ON sl.uuid = rl.original_line_uuid\n"
                          "         WHERE rl.return_uuid = ?1 AND rl.restock = 1 AND sl.tracks_stock = 1 "
                          "AND sl.item_uuid IS NOT NULL"));
  VORLEK_TRY_VOID(stmt.bind_all(return_uuid));
  // All rows are collected before the loop starts writing. The extra parentheses keep the commas
  // between the template arguments from splitting the macro's argument.
  VORLEK_TRY(auto restocked, (db::collect_rows<std::string, std::optional<std::string>, std::string>(stmt)));
  for (const auto& [item, variant, stock_quantity] : restocked) {
    VORLEK_TRY(auto q, repo::sales::parse_quantity(stock_quantity));
    VORLEK_TRY_VOID(repo::stock::add_local_delta(conn, item, variant, -q.thousandths));
  }
  auto exchange = database::exchange_sale_of_return(conn, return_uuid);
  if (!exchange) {
    if (is_no_row(exchange.error())) return {};
    return std::unexpected(std::move(exchange.error()));
  }
  if (!*exchange) return {};
  // The answer describes the return, so the exchange sale gets only its sync time and no points,
  // customer or receipt data.
  VORLEK_TRY_VOID(repo::sales::mark_sale_synced(conn, **exchange, now, std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt));
  return settle_sale_stock(conn, **exchange, +1);
}

// The server may answer with a different customer uuid than the local one. The customer is marked
// first, then the sales that still point to the local uuid are moved over; without a uuid in the
// answer the local one stands.
std::expected<void, db::DbError> customer_step(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                               const Result& result, std::int64_t now) {
  const std::string& local = entry.entity_uuid;
  const std::string server = text_member(or_null(result), "customer_uuid").value_or(local);
  VORLEK_TRY_VOID(repo::people::mark_customer_synced(conn, local, server, now));
  if (server == local) return {};
  return conn.run("UPDATE sales SET customer_uuid = ?2 WHERE customer_uuid = ?1", local, server);
}

bool is_one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Moves one sale line to a new uuid with what refers to it.
std::expected<void, db::DbError> rename_line(db::Connection& conn, std::string_view sale_uuid, std::string_view from,
                                             std::string_view to) {
  VORLEK_TRY_VOID(conn.run("UPDATE sale_lines SET uuid = ?2 WHERE uuid = ?1", from, to));
  VORLEK_TRY_VOID(
      conn.run("UPDATE sale_return_lines SET original_line_uuid = ?2 WHERE original_line_uuid = ?1", from, to));
  // A deposit line refers to a line of its own sale, so this update is limited to that sale, while
  // the return lines above are matched by the line uuid alone.
  return conn.run(
      "UPDATE sale_lines SET deposit_for_line_uuid = ?3 WHERE sale_uuid = ?1 AND deposit_for_line_uuid = ?2",
      sale_uuid, from, to);
}

// Returns the server's line uuids in the order of the answer, which remap_sale_line_uuids relies
// on to pair them with local lines. A "line_uuids" array wins even when it is empty; "lines" is
// read only without one.
std::vector<std::string> server_line_uuids(const nlohmann::json& result) {
  std::vector<std::string> out;
  if (const auto it = result.find("line_uuids"); it != result.end() && it->is_array()) {
    for (const auto& v : *it)
      if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
  }
  if (const auto it = result.find("lines"); it != result.end() && it->is_array()) {
    for (const auto& line : *it) {
      if (!line.is_object()) continue;
      // Lines hanging under a parent line are left out, as they would shift the pairing of those
      // that follow.
      if (const auto parent = line.find("parent_line_uuid"); parent != line.end() && !parent->is_null()) continue;
      if (auto uuid = text_member(line, "uuid")) out.push_back(std::move(*uuid));
    }
  }
  return out;
}

}  // namespace

// Strict about the type: a number or null under the key counts as missing, as does a value that is
// not an object. An empty text is still returned as a text.
std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  // The library also reports unsigned numbers as integers, so this test has to come first.
  // Otherwise a value above the signed range, such as 9223372036854775808, would be converted to a
  // wrong number instead of being answered as missing.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Numbers with a fraction part end here too, even 3.0, because they are stored as floating
  // point.
  return std::nullopt;
}

// Adds each line's stock quantity to the local delta, times the sign: a line of 1.5 gives +1500
// thousandths when its sale is applied and -1500 when it is voided. A sale that is not stored
// succeeds without a change, and lines without stock tracking or an item are skipped.
std::expected<void, db::DbError> settle_sale_stock(db::Connection& conn, std::string_view sale_uuid, int sign) {
  VORLEK_TRY(auto sale, repo::sales::load_sale(conn, sale_uuid));
  if (!sale) return {};
  for (const auto& line : sale->lines) {
    if (!line.tracks_stock || !line.item_uuid) continue;
    VORLEK_TRY_VOID(repo::stock::add_local_delta(conn, *line.item_uuid, line.variant_uuid,
                                                 sign * line.stock_quantity.thousandths));
  }
  return {};
}

// Gives the local lines the uuids the server uses, pairing both lists by position. Return lines
// and deposits follow through rename_line.
std::expected<void, db::DbError> remap_sale_line_uuids(db::Connection& conn, std::string_view sale_uuid,
                                                       const std::optional<nlohmann::json>& result) {
  if (!result || !result->is_object()) return {};
  const std::vector<std::string> server = server_line_uuids(*result);
  if (server.empty()) return {};
  // Lines added by a reward are left out of the pairing; the order by position has to match the
  // order of the server's list.
  VORLEK_TRY(auto stmt, conn.prepare("SELECT uuid FROM sale_lines WHERE sale_uuid = ?1 AND added_by_reward = 0 "
                                     "ORDER BY position"));
  VORLEK_TRY_VOID(stmt.bind_all(sale_uuid));
  VORLEK_TRY(auto rows, db::collect_rows<std::string>(stmt));
  std::vector<std::string> local;
  for (auto& [uuid] : rows) local.push_back(std::move(uuid));
  const auto on_server = [&](const std::string& uuid) { return std::ranges::find(server, uuid) != server.end(); };
  // Nothing to do once every local uuid is known to the server, as when the same answer is applied
  // again. Order does not matter here: local [a, b] answered [b, a] is left alone.
  if (std::ranges::all_of(local, on_server)) return {};

  struct Rename {
    std::string from;
    std::string to;
  };
  std::vector<Rename> renames;
  // If the lists differ in length, only the common front is paired and the remaining lines keep
  // their uuids.
  for (std::size_t i = 0; i < std::min(local.size(), server.size()); ++i)
    if (local[i] != server[i]) renames.push_back({local[i], server[i]});

  // A new uuid that another line keeps (one not renamed here), or that two lines would get, stays unused:
  // the rename would fail on the key every time and the answer could never be recorded.
  for (bool dropped = true; dropped;) {
    dropped = false;
    std::vector<Rename> kept;
    for (const auto& r : renames) {
      const bool taken_twice = std::ranges::any_of(kept, [&](const Rename& k) { return k.to == r.to; });
      // This looks at the whole list of the current pass, including renames dropped earlier in it;
      // the next pass corrects for those.
      const bool moves_away = std::ranges::any_of(renames, [&](const Rename& o) { return o.from == r.to; });
      bool held = false;
      if (!moves_away) {
        VORLEK_TRY(held, repo::sales::line_exists(conn, r.to));
      }
      if (taken_twice || held) {
        dropped = true;
        continue;
      }
      kept.push_back(r);
    }
    renames = std::move(kept);
  }

  // Two steps through temporary uuids, so that a line may take the uuid another line gives up
  // (local [a, b] answered [b, x]).
  std::vector<std::string> temporary;
  // For that example a becomes t1 and b becomes t2, then t1 becomes b and t2 becomes x. Every old
  // uuid is free before the first final one is taken.
  for (const auto& r : renames) {
    temporary.push_back(ids::new_uuid());
    VORLEK_TRY_VOID(rename_line(conn, sale_uuid, r.from, temporary.back()));
  }
  // Both lists share their index: temporary[i] is the uuid that the line of renames[i] holds now.
  for (std::size_t i = 0; i < renames.size(); ++i)
    VORLEK_TRY_VOID(rename_line(conn, sale_uuid, temporary[i], renames[i].to));
  return {};
}

// Runs the step for the mutation's kind, then collects the events to show. A kind without a step
// changes nothing and is no error. The time is taken once, so everything marked by one answer
// carries the same sync time.
std::expected<std::vector<events::TillEvent>, db::DbError> apply_mutation_result(
    db::Connection& conn, const repo::outbox::OutboxEntry& entry, const std::optional<nlohmann::json>& result) {
  const std::int64_t now = time_util::now_ms();
  const std::string& kind = entry.kind;
  if (kind == "sale.recorded") {
    VORLEK_TRY_VOID(sale_step(conn, entry.entity_uuid, result, now));
  } else if (kind == "tab.paid") {
    // A paid bill settles like a recorded sale, but names its sale in the payload instead of as
    // the entity. It also passes through bill_step further down.
    VORLEK_TRY_VOID(sale_step(conn, text_member(entry.payload, "sale_uuid").value_or(""), result, now));
  } else if (kind == "sale.voided") {
    // The voided sale is the entity this mutation depends on. The sign is the reverse of the one
    // in sale_step, so applying a sale and then its void leaves the local delta where it was.
    VORLEK_TRY_VOID(settle_sale_stock(conn, entry.depends_on_entity_uuid.value_or(""), -1));
  } else if (kind == "return.recorded") {
    VORLEK_TRY_VOID(return_step(conn, entry.entity_uuid, result, now));
  } else if (kind == "shift.opened" || kind == "shift.closed") {
    VORLEK_TRY_VOID(repo::shifts::mark_synced(conn, entry.entity_uuid, now));
  } else if (kind == "stock.adjusted" || kind == "stock.counted") {
    VORLEK_TRY_VOID(stock_step(conn, entry, now));
  } else if (kind == "customer.created") {
    VORLEK_TRY_VOID(customer_step(conn, entry, result, now));
  } else if (is_one_of(kind, {"waitlist.added", "waitlist.notified", "waitlist.seated", "waitlist.removed"})) {
    VORLEK_TRY_VOID(waitlist_step(conn, entry, result));
  } else if (is_one_of(kind, {"reservation.arrived", "reservation.seated", "reservation.noshow",
                              "reservation.walk_in"})) {
    VORLEK_TRY_VOID(reservation_step(conn, entry, result));
  } else if (kind == "birthday_grant.redeemed" && result && result->is_object()) {
    VORLEK_TRY_VOID(free_line_step(conn, *result));
  }

  std::optional<events::TillEvent> birthday_warning;
  if (kind == "sale.recorded" || kind == "birthday_grant.redeemed") {
    // Has to follow free_line_step: detaching the grant then also covers a link which that step
    // has just saved.
    VORLEK_TRY(birthday_warning, birthday_warning_step(conn, entry));
  }
  std::vector<events::TillEvent> produced;
  if (kind.starts_with("tab.") || kind == "birthday_grant.redeemed") {
    VORLEK_TRY(produced, bill_step(conn, entry, result));
  }
  // The birthday warning joins the list only after the bill step, the last one that can fail, and still
  // comes first.
  if (birthday_warning) produced.insert(produced.begin(), std::move(*birthday_warning));
  return produced;
}

}  // namespace hooks
