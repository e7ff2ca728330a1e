/*
 * Answers which birthday treat a customer could take: the moment becomes the branch's date, the
 * date selects a usable grant, and the grant is turned into an offer, all inside one read on the
 * opened till.
 */
#include "restaurant/birthday_treat_for.hpp"

#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/birthday_grants.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_birthday.hpp"
#include "restaurant/booking_days.hpp"

namespace reservation_ops {

std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> birthday_treat_for(till::Till& till,
                                                                                     std::string_view customer_uuid) {
  return birthday_treat_for_at(till, customer_uuid, time_util::now_ms());
}

std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> birthday_treat_for_at(
    till::Till& till, std::string_view customer_uuid, std::int64_t now_ms) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read(
      [&](db::Connection& conn) -> std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> {
        VORLEK_TRY(const auto settings, settings::Settings::load(conn));
        VORLEK_TRY_AS(const auto grant,
                      repo::reservations::usable_grant_for(conn, customer_uuid, format_local_date(settings, now_ms)),
                      errors::from_db);
        // Having no usable grant is an ordinary answer, an empty optional within a success, so
        // callers must test the optional as well as the result.
        if (!grant) return std::nullopt;
        VORLEK_TRY(auto offer, treat_offer(conn, *grant));
        return offer;
      });
}

}  // namespace reservation_ops
