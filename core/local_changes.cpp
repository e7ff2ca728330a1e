/*
 * Packs changes made on the till as outbox mutations, on the caller's connection. write_audit
 * builds its payload and hands it to queue_mutation, so audit entries are stamped and queued like
 * the other mutations.
 */
#include "core/local_changes.hpp"

#include "db/sync_cursors.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"

namespace selling {

std::expected<repo::outbox::EnqueueOutcome, errors::PosError>
queue_mutation(db::Connection& conn, std::string_view kind, std::string_view entity_uuid,
               std::optional<std::string_view> depends_on_entity_uuid, std::string_view actor_staff_uuid,
               nlohmann::json payload) {
  // The mutation records how far the "changes" cursor stood when it was made; if that cannot be
  // read, nothing is queued.
  auto catalogue_seq = repo::changes::cursor(conn, "changes");
  if (!catalogue_seq) return std::unexpected(errors::PosError::from_db_error(std::move(catalogue_seq.error())));

  // One clock reading serves both time fields, so client_created_at and created_at are equal.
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
  // The kind alone decides between the outbox and the deferred mutations, not the payload or the
  // dependency.
  const bool ready = repo::outbox::is_sendable_kind(kind);
  auto outcome = repo::outbox::enqueue(conn, mutation, ready);
  if (!outcome) return std::unexpected(errors::PosError::from_db_error(std::move(outcome.error())));
  return *outcome;
}

std::expected<void, errors::PosError> write_audit(db::Connection& conn, std::string_view staff_uuid,
                                                  std::string_view action,
                                                  std::optional<std::string_view> subject_uuid,
                                                  nlohmann::json detail) {
  const std::string uuid = ids::new_uuid();
  nlohmann::json payload{
      {"uuid", uuid},
      {"action", action},
      {"subject_uuid", subject_uuid ? nlohmann::json(*subject_uuid) : nlohmann::json(nullptr)},
      {"detail", std::move(detail)},
      {"at", rfc3339_from_ms(time_util::now_ms())},
  };
  // Only a failure is passed on; where the mutation went is dropped. On an error the caller must
  // roll back, or the audited action would commit without its audit entry.
  auto queued = queue_mutation(conn, "device.audit", uuid, std::nullopt, staff_uuid, std::move(payload));
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

// 1709647629000 and 1709647629999 both give "2024-03-05T14:07:09Z".
std::string rfc3339_from_ms(std::int64_t ms) { return time_util::rfc3339_from_ms(ms); }

}  // namespace selling
