#pragma once
// An outbox mutation as the tests queue it: a new uuid, made by "staff-1" at the given time.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/outbox.hpp"
#include "records/ids.hpp"

namespace testing_support {

inline repo::outbox::NewMutation test_mutation(std::string kind, std::string entity, nlohmann::json payload,
                                               std::optional<std::string> depends_on, std::int64_t at) {
  repo::outbox::NewMutation m;
  m.mutation_uuid = ids::new_uuid();
  m.kind = std::move(kind);
  m.entity_uuid = std::move(entity);
  m.depends_on_entity_uuid = std::move(depends_on);
  m.actor_staff_uuid = "staff-1";
  m.client_created_at = at;
  m.payload = std::move(payload);
  m.created_at = at;
  return m;
}

}  // namespace testing_support
