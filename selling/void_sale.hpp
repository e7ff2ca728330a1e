#pragma once
// Voiding a completed sale of the open shift: marked voided, its stock put back, the back office told, a
// void slip printed. Payments, points and credit are settled by the back office.
#include <expected>
#include <optional>
#include <string_view>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/staff_session.hpp"

namespace selling {

// `sale_reference` is the sale's uuid or its receipt number. A session holding the void permission uses
// no approval; otherwise `approval` must be a valid one for it and is consumed once the void is committed.
std::expected<void, errors::PosError> void_sale(till::Till& till, const auth::Session& session,
                                                std::string_view sale_reference, std::string_view reason,
                                                const std::optional<auth::Approval>& approval);

}  // namespace selling

namespace database {

// The void in one write transaction on the writer. `session` is the signed-in staff member; `approval` the
// manager's approval used, if any; `reason` already trimmed and not empty.
std::expected<void, errors::PosError> write_void_sale(Database& db, std::string_view sale_reference,
                                                      const auth::Session& session,
                                                      const std::optional<auth::Approval>& approval,
                                                      std::string_view reason);

}  // namespace database
