#pragma once
// Stand-in for the till's sync hooks until the real ones land: the agreed interface, and every hook call
// fails, so nothing the back office answers is taken as applied.
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "core/till_gate.hpp"
#include "sync/sync_hooks.hpp"

namespace till {

class CoreSyncHooks : public hooks::SyncHooks {
 public:
  CoreSyncHooks(Till& till, std::shared_ptr<OpenTill> device) : till_(till), device_(std::move(device)) {}

  std::expected<void, db::DbError> after_mutation_result(db::Connection&, const repo::outbox::OutboxEntry&,
                                                         const std::optional<nlohmann::json>&) override {
    return missing();
  }
  std::expected<void, db::DbError> token_refreshed(const api::DeviceToken&) override { return missing(); }
  std::expected<void, db::DbError> after_mutation_refused(db::Connection&, const repo::outbox::OutboxEntry&,
                                                          std::string_view) override {
    return missing();
  }
  std::expected<void, db::DbError> after_mutation_held(db::Connection&, const repo::outbox::OutboxEntry&,
                                                       std::string_view) override {
    return missing();
  }

  std::vector<events::TillEvent> take_events() { return {}; }

 private:
  static std::expected<void, db::DbError> missing() {
    return std::unexpected(db::DbError::invalid_data("the till's sync hooks are not built yet"));
  }
  Till& till_;
  std::shared_ptr<OpenTill> device_;
};

inline void emit_collected(Till& till, CoreSyncHooks& hooks) {
  for (auto& event : hooks.take_events()) till.events.emit(std::move(event));
}

}  // namespace till
