/*
 * Derives what a view or a new change needs to know about a shared bill from its stored shared
 * state and the outbox. The version and the refused close's detail join both sources on the
 * caller's connection, so a change made earlier in the same transaction is counted. Nothing here
 * writes.
 */
#include "restaurant/shared_bill_state.hpp"

#include "db/outbox.hpp"
#include "db/outbox_refusals.hpp"
#include "db/shared_bills_switch.hpp"
#include "records/bill_summary.hpp"
#include "records/try.hpp"
#include "restaurant/staff_names.hpp"

namespace shared_bills {

std::expected<bool, errors::PosError> shared_bills_enabled(db::Connection& conn) {
  VORLEK_TRY_AS(bool on, repo::restaurant::shared_bills_enabled(conn), errors::PosError::from_db_error);
  return on;
}

std::expected<std::int64_t, errors::PosError> tab_version_before(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY_AS(auto state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::PosError::from_db_error);
  VORLEK_TRY_AS(std::int64_t unsent, repo::outbox::count_unsent_for_sale(conn, sale_uuid, true),
                errors::PosError::from_db_error);
  // Confirmed version 4 with two changes unsent gives 6; a bill never confirmed, with one unsent,
  // gives 1.
  return state.server_version.value_or(0) + unsent;
}

std::optional<std::string> edited_elsewhere(const repo::restaurant::TabSharedState& state) {
  // The views point into `state`, which outlives the call below, so no text is copied for it.
  const auto text = [](const std::optional<std::string>& value) -> std::optional<std::string_view> {
    if (!value) return std::nullopt;
    return std::string_view(*value);
  };
  return BillSummary::edited_text(text(state.edited_via), text(state.edited_by_name));
}

std::expected<std::optional<TabConflict>, errors::PosError> conflict_detail(db::Connection& conn,
                                                                            std::string_view sale_uuid) {
  VORLEK_TRY_AS(auto state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::PosError::from_db_error);
  if (!state.conflict_kind || !state.conflict_mutation_uuid) return std::nullopt;
  // These defaults are the answer when the outbox entry is gone: the kind is still known, with no
  // reason, the name "Staff" and time 0.
  TabConflict conflict{.kind = *state.conflict_kind, .reason = std::nullopt, .attempted_by_name = "Staff",
                       .attempted_at = 0};
  VORLEK_TRY_AS(auto entry, repo::outbox::get(conn, *state.conflict_mutation_uuid), errors::PosError::from_db_error);
  if (!entry) return conflict;
  if (entry->payload.is_object()) {
    const auto reason = entry->payload.find("reason");
    // A reason that is not text is left out, since reading it as a string would throw.
    if (reason != entry->payload.end() && reason->is_string()) conflict.reason = reason->get<std::string>();
  }
  VORLEK_TRY(conflict.attempted_by_name, restaurant_ops::staff_name(conn, entry->actor_staff_uuid));
  conflict.attempted_at = entry->client_created_at;
  return conflict;
}

}  // namespace shared_bills
