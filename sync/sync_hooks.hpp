#pragma once
// How the sync engine reaches the till core: the till registers an implementation for each engine call.
// The three push hooks run inside the write transaction that records the back office's answer; a failure
// rolls that answer back and ends the push with the hook's own error.
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/outbox.hpp"
#include "db/sqlite.hpp"

namespace api {
struct DeviceToken;
}

namespace hooks {

// The engine calls by slot; the order of the four operations is part of the contract.
class SyncHooks {
 public:
  virtual ~SyncHooks() = default;

  // A mutation answered as applied (or a duplicate), with the answer's "result" member when it had one.
  virtual std::expected<void, db::DbError> after_mutation_result(db::Connection& transaction,
                                                                 const repo::outbox::OutboxEntry& entry,
                                                                 const std::optional<nlohmann::json>& result) = 0;
  // A new device token from the token refresh; no transaction is open.
  virtual std::expected<void, db::DbError> token_refreshed(const api::DeviceToken& token) = 0;
  // A mutation refused for good, with the refusal's code.
  virtual std::expected<void, db::DbError> after_mutation_refused(db::Connection& transaction,
                                                                  const repo::outbox::OutboxEntry& entry,
                                                                  std::string_view error_code) = 0;
  // A mutation held back, with the code it was held with.
  virtual std::expected<void, db::DbError> after_mutation_held(db::Connection& transaction,
                                                               const repo::outbox::OutboxEntry& entry,
                                                               std::string_view code) = 0;
};

}  // namespace hooks
