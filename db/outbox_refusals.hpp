#pragma once
// Outbox rows that the back office has not taken: a bill's unsent changes, and refusals that staff or the
// shared bills mark as dealt with. Writes run inside the caller's write transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/outbox.hpp"
#include "db/sqlite.hpp"

namespace repo::outbox {

// The bill's changes ("tab." kinds and "birthday_grant.redeemed") still waiting to go out: current outbox rows
// that are pending, sending or held for a dependency, plus deferred mutations. A change belongs to the bill when
// its payload's "sale_uuid" or "from_sale_uuid" names it, or, for "tab.opened", its "uuid". A payload that is
// not JSON belongs to no bill. With leave_out_reprints, "tab.ticket_reprinted" is not counted.
std::expected<std::int64_t, db::DbError> count_unsent_for_sale(db::Connection& conn, std::string_view sale_uuid,
                                                               bool leave_out_reprints);

// Marks a current refusal as dealt with (superseded_by = its own uuid). Any other row, or none, changes
// nothing; answers the number of rows changed.
std::expected<std::int64_t, db::DbError> dismiss(db::Connection& conn, std::string_view mutation_uuid);

// A refused or held mutation sent again as a new one.
struct ResentMutation {
  std::string mutation_uuid;
  std::int64_t device_seq = 0;
  bool operator==(const ResentMutation&) const = default;
};

// A bill with a refused change, and that refusal's code.
struct RefusedBill {
  std::string sale_uuid;
  std::string error_code;
  bool operator==(const RefusedBill&) const = default;
};

// Sending again. The new row copies the old one but for uuid, payload and created_at, takes the next device
// sequence and starts 'pending'; the old row becomes 'rejected', superseded by it. Answers the new device_seq.
std::expected<std::int64_t, db::DbError> supersede(db::Connection& conn, std::string_view mutation_uuid,
                                                   std::string_view new_mutation_uuid, const nlohmann::json& payload,
                                                   std::int64_t created_at);
// supersede with the mutation's own payload.
std::expected<std::int64_t, db::DbError> resend(db::Connection& conn, std::string_view mutation_uuid,
                                                std::string_view new_mutation_uuid, std::int64_t created_at);
// Only for a 'rejected' mutation.
std::expected<std::int64_t, db::DbError> resend_with_payload(db::Connection& conn, std::string_view mutation_uuid,
                                                             std::string_view new_mutation_uuid,
                                                             const nlohmann::json& payload, std::int64_t created_at);
// Staff's resend once what the mutation depends on is fixed: a current refused or held mutation whose
// dependencies are not themselves refused.
std::expected<std::int64_t, db::DbError> resend_after_dependency(db::Connection& conn, std::string_view mutation_uuid,
                                                                 std::string_view new_mutation_uuid,
                                                                 std::int64_t created_at);
// Staff's release of a current refused or held mutation: one the back office never answered goes back to
// 'pending' as it is (none); one refused with a code that a resend can cure is sent again as a new one.
std::expected<std::optional<ResentMutation>, db::DbError> release(db::Connection& conn,
                                                                  std::string_view mutation_uuid,
                                                                  std::string_view new_mutation_uuid,
                                                                  std::int64_t created_at);

// The bill's current refused tab changes with a conflict code are marked dealt with; answers how many.
std::expected<std::int64_t, db::DbError> settle_tab_conflicts(db::Connection& conn, std::string_view sale_uuid);
// The closed bill's current pending or held tab changes become refused with the code, but "tab.paid" and the
// kinds to keep; answers how many.
std::expected<std::int64_t, db::DbError> close_unsent_tab_changes(db::Connection& conn, std::string_view sale_uuid,
                                                                  std::string_view error_code,
                                                                  const std::vector<std::string>& kinds_to_keep);
// Current held mutations waiting on the entity: code "waiting_for_dependency" and the new time; answers how
// many were found.
std::expected<std::int64_t, db::DbError> retarget_held_dependants(db::Connection& conn, std::string_view entity_uuid,
                                                                  std::int64_t next_attempt_at);
// As retarget, and they now wait on the new entity.
std::expected<std::int64_t, db::DbError> rebase_held_dependants(db::Connection& conn, std::string_view old_entity_uuid,
                                                                std::string_view new_entity_uuid,
                                                                std::int64_t next_attempt_at);

// One entry per bill with a current refused tab change of one of the codes, with the first such code, in
// device_seq order.
std::expected<std::vector<RefusedBill>, db::DbError> rejected_tab_changes(db::Connection& conn,
                                                                          const std::vector<std::string>& codes);
// Current refusals with the code whose kind is one of the kinds, in device_seq order.
std::expected<std::vector<OutboxEntry>, db::DbError> rejected_with_code(db::Connection& conn,
                                                                        const std::vector<std::string>& kinds,
                                                                        std::string_view error_code);
// The bill's current tab and birthday-treat changes that are pending, held, or refused as "tab_conflict".
std::expected<std::vector<OutboxEntry>, db::DbError> unsent_tab_changes(db::Connection& conn,
                                                                        std::string_view sale_uuid);
// Whether any tab change was ever queued (outbox rows of any status, or deferred).
std::expected<bool, db::DbError> has_tab_mutations(db::Connection& conn);

}  // namespace repo::outbox
