/*
 * Loads a bill's row of tab_reservations into a TabReservation, changes it in memory and writes it
 * back whole. tab_reservation and save_tab_reservation are the two ends of that path, and
 * move_grant and apply_server_tab_reservation run between them. Since a save overwrites every
 * column except the key, a change has to start from a freshly loaded link or it wipes what it did
 * not mean to touch. Steps that write more than once rely on the caller's transaction to undo the
 * earlier writes when a later one fails.
 */
#include "db/tab_reservations.hpp"

#include "db/birthday_grants.hpp"
#include "db/reservations_marks.hpp"
#include "db/reservations_unsent.hpp"
#include "db/rows.hpp"
#include "records/change_values.hpp"
#include "records/record_json.hpp"

namespace repo::reservations {

namespace {

// Columns are matched by position, so the type list, the names below and the SELECT in
// tab_reservation have to change together.
std::expected<TabReservation, db::DbError> link_from_row(const db::Statement& stmt) {
  auto row = db::read_row<std::string, std::optional<std::string>, std::int64_t, std::optional<std::string>,
                          std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [sale, reservation, deposit, header_text, grant, free_line, treat] = *row;
  TabReservation link{std::move(sale), std::move(reservation), deposit, std::nullopt,
                      std::move(grant), std::move(free_line), treat};
  if (header_text) {
    // The reader keeps a depth limit; text that does not parse is no header.
    if (auto header = json::from_text<nlohmann::json>(*header_text)) link.header = std::move(*header);
  }
  return link;
}

// The three treat fields describe one grant and are dropped together; reservation, deposit and
// header stay.
void clear_treat(TabReservation& link) {
  link.birthday_grant_uuid.reset();
  link.birthday_free_line_uuid.reset();
  link.treat_in_lines_cents.reset();
}

}  // namespace

// Built in memory only: no row exists until the link is saved.
TabReservation TabReservation::empty_link(std::string_view sale_uuid) {
  TabReservation link;
  link.sale_uuid = sale_uuid;
  return link;
}

std::expected<TabReservation, db::DbError> tab_reservation(db::Connection& conn, std::string_view sale_uuid) {
  auto link = repo::query_one_row(
      conn,
      "SELECT sale_uuid, reservation_uuid, deposit_cents, header, birthday_grant_uuid, birthday_free_line_uuid, "
      "treat_in_lines_cents FROM tab_reservations WHERE sale_uuid = ?1",
      link_from_row, sale_uuid);
  if (!link) return std::unexpected(link.error());
  // A missing row is an ordinary answer, so callers can edit the result and save it without asking
  // whether the bill had a row.
  if (!*link) return TabReservation::empty_link(sale_uuid);
  return std::move(**link);
}

std::expected<void, db::DbError> save_tab_reservation(db::Connection& conn, const TabReservation& link) {
  std::optional<std::string> header;
  if (link.header) {
    // dump throws on text that is not valid UTF-8. It is turned into an error value here, before
    // anything is written.
    try {
      header = link.header->dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(db::DbError::json(e.what()));
    }
  }
  return conn.run(
      "INSERT INTO tab_reservations (sale_uuid, reservation_uuid, deposit_cents, header, birthday_grant_uuid, "
      "birthday_free_line_uuid, treat_in_lines_cents) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT (sale_uuid) DO UPDATE SET reservation_uuid = excluded.reservation_uuid, "
      "deposit_cents = excluded.deposit_cents, header = excluded.header, "
      "birthday_grant_uuid = excluded.birthday_grant_uuid, birthday_free_line_uuid = excluded.birthday_free_line_uuid, "
      "treat_in_lines_cents = excluded.treat_in_lines_cents",
      link.sale_uuid, link.reservation_uuid, link.deposit_cents, header, link.birthday_grant_uuid,
      link.birthday_free_line_uuid, link.treat_in_lines_cents);
}

// With grant G on bill A and none on B, B gets G with its free line and amount, and G's
// used_on_sale_uuid goes from A to B. If B already holds H, B and both grants' marks stay as they
// are and only A's link is emptied.
std::expected<void, db::DbError> move_grant(db::Connection& conn, std::string_view from_sale_uuid,
                                            std::string_view to_sale_uuid) {
  auto from = tab_reservation(conn, from_sale_uuid);
  if (!from) return std::unexpected(from.error());
  if (!from->birthday_grant_uuid) return {};
  auto to = tab_reservation(conn, to_sale_uuid);
  if (!to) return std::unexpected(to.error());

  // All three treat fields are copied as a set, so the target never pairs this grant with another
  // treat's free line or amount.
  if (!to->birthday_grant_uuid) {
    to->birthday_grant_uuid = from->birthday_grant_uuid;
    to->birthday_free_line_uuid = from->birthday_free_line_uuid;
    to->treat_in_lines_cents = from->treat_in_lines_cents;
    if (auto r = save_tab_reservation(conn, *to); !r) return r;
    // A grant used on another sale keeps its mark.
    if (auto r = conn.run("UPDATE birthday_grants SET used_on_sale_uuid = ?2 WHERE uuid = ?1 AND used_on_sale_uuid = ?3",
                          *from->birthday_grant_uuid, to_sale_uuid, from_sale_uuid);
        !r)
      return r;
  }
  clear_treat(*from);
  if (auto r = save_tab_reservation(conn, *from); !r) return r;
  // Saving a link does not raise the reservations flag, so the change is marked separately once
  // both bills are written.
  return mark_changed(conn);
}

// Merges field by field: what the record lacks keeps the till's value. A record without a
// sale_uuid changes nothing and is no error.
std::expected<void, db::DbError> apply_server_tab_reservation(db::Connection& conn, const nlohmann::json& bill) {
  using repo::changes::json_cents;
  using repo::changes::json_i64;
  using repo::changes::json_text;
  const auto sale_uuid = json_text(bill, "sale_uuid");
  if (!sale_uuid) return {};
  auto link = tab_reservation(conn, *sale_uuid);
  if (!link) return std::unexpected(link.error());
  auto seating_unsent = has_unsent_seating(conn, *sale_uuid);
  if (!seating_unsent) return std::unexpected(seating_unsent.error());

  if (!*seating_unsent) {
    if (const auto deposit = json_cents(bill, "deposit_cents")) link->deposit_cents = *deposit;
    // A reservation that is missing or not an object leaves the header and uuid alone, so a
    // seating is not removed this way.
    if (const auto found = bill.find("reservation"); found != bill.end() && found->is_object()) {
      link->header = *found;
      if (auto uuid = json_text(*found, "uuid")) link->reservation_uuid = std::move(uuid);
    }
  }

  // The treat is taken even while a seating is unsent. A missing key says nothing about the treat,
  // an object sets it, and another value such as null means it is gone.
  if (const auto treat = bill.find("birthday_treat"); treat != bill.end()) {
    if (treat->is_object()) {
      if (auto grant = json_text(*treat, "grant_uuid")) link->birthday_grant_uuid = std::move(grant);
      link->treat_in_lines_cents = json_cents(*treat, "discount_cents").value_or(0);
    } else if (link->birthday_grant_uuid) {
      // The back office took the treat off the bill. Once nothing about the grant waits to be sent, the
      // grant is free again on every bill.
      auto unsent = has_unsent_work(conn, *link->birthday_grant_uuid);
      if (!unsent) return std::unexpected(unsent.error());
      if (!*unsent) {
        // The link in memory still names the grant. It is saved before unredeem_grant and the
        // function returns at once, because a save afterwards would write the old treat fields
        // back.
        if (auto r = save_tab_reservation(conn, *link); !r) return r;
        return unredeem_grant(conn, *link->birthday_grant_uuid);
      }
    }
  }
  return save_tab_reservation(conn, *link);
}

}  // namespace repo::reservations
