/*
 * Reads single values from the local settings on the caller's connection and turns them into a
 * flag or a time. Nothing is cached, so each call sees what that connection sees.
 */
#include "sync/engine_state.hpp"

#include <string_view>

#include "db/local_settings.hpp"
#include "sync/api_client.hpp"

namespace engine_state {

namespace {

// Two layers of result: an error when the setting cannot be read, an empty optional when it is
// absent.
std::expected<std::optional<std::int64_t>, errors::PosError> instant(db::Connection& conn, std::string_view key) {
  auto value = repo::local_settings::get(conn, key);
  if (!value) return std::unexpected(errors::PosError::from_db_error(std::move(value.error())));
  if (!*value) return std::nullopt;
  return api::read_signed_decimal(**value);
}

}  // namespace

std::expected<bool, errors::PosError> is_online(db::Connection& conn) {
  auto value = repo::local_settings::get(conn, "sync.online");
  if (!value) return std::unexpected(errors::PosError::from_db_error(std::move(value.error())));
  // An absent setting compares unequal to any text, so it gives false without a check of its own.
  return *value == "1";
}

std::expected<std::optional<std::int64_t>, errors::PosError> offline_since(db::Connection& conn) {
  return instant(conn, "sync.offline_since");
}

std::expected<std::optional<std::int64_t>, errors::PosError> next_attempt_at(db::Connection& conn) {
  return instant(conn, "sync.next_attempt_at");
}

}  // namespace engine_state
