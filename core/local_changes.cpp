#include "core/local_changes.hpp"

#include "db/sync_cursors.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"

namespace selling {

std::expected<repo::outbox::EnqueueOutcome, errors::PosError>
queue_mutation(db::Connection& conn, std::string_view kind, std::string_view entity_uuid,
               std::optional<std::string_view> depends_on_entity_uuid, std::string_view actor_staff_uuid,
               nlohmann::json payload) {
  auto catalogue_seq = repo::changes::cursor(conn, "changes");
  if (!catalogue_seq) return std::unexpected(errors::PosError::from_db_error(std::move(catalogue_seq.error())));

  const std::int64_t now = time_util::now_ms();
  repo::outbox::NewMutation mutation{
      .mutation_uuid = ids::new_uuid(),
      .kind = std::string(kind),
      .entity_uuid = std::string(entity_uuid),
      .depends_on_entity_uuid =
          depends_on_entity_uuid ? std::optional<std::string>(*depends_on_entity_uuid) : std::nullopt,
      .actor_staff_uuid = std::string(actor_staff_uuid),
      .client_created_at = now,
      .catalogue_seq = *catalogue_seq,
      .payload = std::move(payload),
      .created_at = now,
  };
  const bool ready = repo::outbox::is_sendable_kind(kind);
  auto outcome = repo::outbox::enqueue(conn, mutation, ready);
  if (!outcome) return std::unexpected(errors::PosError::from_db_error(std::move(outcome.error())));
  return *outcome;
}

std::string rfc3339_from_ms(std::int64_t ms) { return time_util::rfc3339_from_ms(ms); }

}  // namespace selling
