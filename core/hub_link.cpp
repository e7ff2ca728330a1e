/*
 * Answers from one local setting whether this till runs the store hub.
 */
#include "core/hub_link.hpp"

#include <optional>
#include <string>

#include "core/db_errors.hpp"
#include "db/local_settings.hpp"
#include "records/try.hpp"

namespace hub_link {

std::expected<bool, errors::PosError> runs_store_hub(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<bool, errors::PosError> {
    VORLEK_TRY_AS(const std::optional<std::string> value, repo::local_settings::get(conn, "device.runs_store_hub"),
                  errors::from_db);
    // An absent setting equals no text, so it answers false just as any other value does.
    return value == "1";
  });
}

}  // namespace hub_link
