#pragma once
// The lines a reservation's set menu puts on a bill: their uuids are derived from the package line and
// the bill, so they are recognised on the bill without a mark of their own.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "db/tab_reservations.hpp"

namespace reservation_ops {

// A name-based (version 5) uuid: in the namespace of `package_line` when that is a uuid text (plain,
// hyphenated, braced or "urn:uuid:") with `sale_uuid` as the name; otherwise in the OID namespace with
// `package_line` + ":" + `sale_uuid` as the name. Lower case, hyphenated.
std::string package_line_uuid(std::string_view package_line, std::string_view sale_uuid);

// The lines the bill's reservation package puts on this bill, by their derived uuids (whether or not they are
// on it); none without a reservation or a package.
std::expected<std::vector<std::string>, errors::PosError> package_line_uuids(db::Connection& conn,
                                                                             std::string_view sale_uuid);
std::expected<std::vector<std::string>, errors::PosError> package_line_uuids(
    db::Connection& conn, const repo::reservations::TabReservation& link);

// The bill lines whose quantity the reservation fixes: the birthday treat's free line first, then the
// package's lines as they would be on this bill.
std::expected<std::vector<std::string>, errors::PosError> tab_package(db::Connection& conn,
                                                                      std::string_view sale_uuid);

}  // namespace reservation_ops
