/*
 * Sets a cart aside as a parked sale. The session, the owner and the disk space are checked first;
 * one write then stores the cart with its current unit prices and catalogue position and clears
 * the open sale. Recalling the sale compares both with the catalogue of that moment to report what
 * has changed.
 */
#include "selling/park_sale.hpp"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "db/error.hpp"
#include "db/local_settings.hpp"
#include "db/parked_sales.hpp"
#include "db/shifts.hpp"
#include "db/staff.hpp"
#include "db/sync_cursors.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "selling/sale_pricing.hpp"

namespace selling {

namespace {

// A given uuid must match a staff row, or parking fails with UnknownStaff before anything is
// written.
std::expected<std::string, errors::PosError> parked_owner(::database::Database& database, const auth::Session& session,
                                                          const std::optional<std::string>& owner_staff_uuid) {
  if (!owner_staff_uuid) return session.staff_uuid;
  return database.read([&](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
    VORLEK_TRY_AS(const auto member, repo::people::staff_by_uuid(conn, *owner_staff_uuid), errors::from_db);
    if (!member) return std::unexpected(errors::PosError(errors::kinds::UnknownStaff{}));
    return member->uuid;
  });
}

}  // namespace

std::expected<std::string, errors::PosError> park_sale(till::Till& till, const auth::Session& session,
                                                       const Cart& cart, const std::string& label,
                                                       const std::optional<std::string>& owner_staff_uuid) {
  VORLEK_TRY(const auto device, till.opened_ready());
  ::database::Database& database = device->database();
  VORLEK_TRY(const auth::Session live, auth_ops::require_session(till, database, session));
  VORLEK_TRY(std::string owner, parked_owner(database, live, owner_staff_uuid));
  VORLEK_TRY_VOID(database.check_disk_space());
  std::string uuid = ids::new_uuid();

  VORLEK_TRY_VOID(database.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), errors::from_db);
    Cart stored = cart;
    // A cart that already carries a position keeps it. Otherwise the "changes" cursor is used, or
    // 0 when there is none, and a recall then reports a change for any catalogue version above 0.
    if (!stored.catalogue_seq) {
      VORLEK_TRY_AS(const auto cursor, repo::changes::cursor(conn, "changes"), errors::from_db);
      stored.catalogue_seq = cursor.value_or(0);
    }
    VORLEK_TRY(const LineUnitPrices prices, line_unit_prices(conn, cart));

    nlohmann::json cart_json = stored.to_value();
    // Kept as an extra key beside the cart's own, where kept_unit_prices looks for it at recall.
    cart_json["parked_unit_prices"] = prices;
    // Written here so that a cart that cannot be written fails as such, before anything is stored.
    try {
      (void)cart_json.dump();
    } catch (const nlohmann::json::exception& e) {
      // dump throws on strings that are not valid UTF-8, for example in a line's text. The
      // exception becomes an error value here, as this function reports failures through its
      // result.
      return std::unexpected(errors::from_db(db::DbError::json(e.what())));
    }

    // An open shift is not required: without one the sale is parked with no shift uuid.
    const ParkedSale parked{
        .uuid = uuid,
        .label = utf8::first_characters(label, kParkedLabelChars),
        .cart = std::move(cart_json),
        .staff_uuid = std::move(owner),
        .shift_uuid = shift ? std::optional(shift->uuid) : std::nullopt,
        .catalogue_seq = *stored.catalogue_seq,
        .created_at = time_util::now_ms(),
    };
    VORLEK_TRY_VOID_AS(repo::sales::park_sale(conn, parked), errors::from_db);
    // Cleared in the transaction that parks the cart, so the same cart is not left both parked and
    // open.
    VORLEK_TRY_VOID_AS(repo::local_settings::remove(conn, "sale.open"), errors::from_db);
    return {};
  }));
  return uuid;
}

}  // namespace selling
