/*
 * Records in the database how a request to the back office ended and works out from it when the
 * next attempt may run. A success goes through note_online, which clears the offline mark, the
 * failure streak and the next attempt's time in one write. A failure goes through note_offline,
 * which marks the link offline, then handles a refusal of the device, then extends the back-off if
 * the error counts for it. Events that follow a write go out only once it has succeeded.
 */
#include "sync/link_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "records/try.hpp"
#include "sync/engine_store.hpp"

namespace engine {

namespace {

namespace settings = repo::local_settings;

constexpr std::array<std::int64_t, 5> BASE_DELAY_MS = {5000, 15000, 60000, 300000, 900000};

// Digits with one optional leading "+", up to 4294967295; anything else counts as no failures.
std::uint64_t read_streak(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Ten digits cannot overflow 64 bits in the loop below; a lone "+" ends here as empty.
  if (digits.empty() || digits.size() > 10) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value > std::numeric_limits<std::uint32_t>::max() ? 0 : value;
}

double uniform_unit() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // The top 53 bits fit a double's precision exactly, so the result stays below 1 and is never
  // rounded up to it.
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

std::expected<void, db::DbError> mark_offline(db::Connection& conn, std::int64_t now) {
  VORLEK_TRY(auto since, settings::get(conn, "sync.offline_since"));
  const std::string at = std::to_string(now);
  // Only the first failure of an outage sets the start; later ones keep it until note_online
  // removes it.
  if (!since) VORLEK_TRY_VOID(settings::set(conn, "sync.offline_since", at, now));
  VORLEK_TRY_VOID(settings::set(conn, "sync.online", "0", now));
  return settings::set(conn, "sync.last_request_at", at, now);
}

}  // namespace

bool backs_off(const api::ApiError& error) {
  namespace e = api::api_error;
  return error.is<e::Network>() || error.is<e::Timeout>() || error.is<e::RateLimited>() ||
         error.is<e::ServerError>() || error.is<e::UnexpectedResponse>() || error.is<e::DecodeFailed>();
}

std::int64_t back_off_delay_ms(std::uint64_t failures_before, double r) {
  // Maps r from 0 to 1 onto 0.8 to 1.2. With two earlier failures and r = 0.75 the factor is 1.1,
  // and 60000 becomes 66000 ms. From the fifth failure in a row on, the base stays at 900000.
  const double factor = 1.0 + (std::min(r, 1.0) * 0.4 - 0.2);
  const double base = static_cast<double>(BASE_DELAY_MS[std::min<std::uint64_t>(failures_before, 4)]);
  const double delay = std::round(factor * base);
  // A NaN r passes through std::min, and casting NaN or a value beyond 64 bits to an integer is
  // undefined, hence these three checks.
  if (std::isnan(delay)) return 0;
  if (delay >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (delay <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(delay);
}

std::expected<void, SyncError> note_online(SyncEngine& engine, const api::ServerHeaders& headers,
                                           const store::Body& also) {
  const std::int64_t now = engine.now();
  std::optional<std::int64_t> offset;
  // Positive when the server's clock is ahead of the till's.
  if (headers.server_time_ms) offset = *headers.server_time_ms - now;
  VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY_VOID(repo::device_state::set_server_info(conn, headers.latest_seq, offset, headers.min_app_version));
    VORLEK_TRY_VOID(repo::device_state::set_last_successful_sync(conn, now));
    VORLEK_TRY_VOID(settings::set(conn, "sync.online", "1", now));
    VORLEK_TRY_VOID(settings::remove(conn, "sync.offline_since"));
    VORLEK_TRY_VOID(settings::set(conn, "sync.last_request_at", std::to_string(now), now));
    VORLEK_TRY_VOID(settings::remove(conn, "sync.failure_streak"));
    VORLEK_TRY_VOID(settings::remove(conn, "sync.next_attempt_at"));
    // Runs last, and its error becomes the result of the whole write.
    if (also) return also(conn);
    return {};
  }));
  if (offset && (*offset > CLOCK_SKEW_LIMIT_MS || *offset < -CLOCK_SKEW_LIMIT_MS))
    engine.emit({sync_event::ClockWrong{*offset}});
  if (headers.min_app_version && api::compare_versions(engine.app_version, *headers.min_app_version))
    engine.emit({sync_event::UpdateAvailable{*headers.min_app_version}});
  return {};
}

std::expected<std::int64_t, SyncError> note_failure(SyncEngine& engine) {
  const std::int64_t now = engine.now();
  std::int64_t next = now;
  VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(auto stored, settings::get(conn, "sync.failure_streak"));
    const std::uint64_t streak = read_streak(stored);
    // The delay goes by the failures before this one: a stored "2" gives about 60000 ms and is
    // then saved as "3".
    next = now + back_off_delay_ms(streak, uniform_unit());
    VORLEK_TRY_VOID(settings::set(conn, "sync.failure_streak", std::to_string(streak + 1), now));
    return settings::set(conn, "sync.next_attempt_at", std::to_string(next), now);
  }));
  return next;
}

std::expected<void, SyncError> note_device_refusal(SyncEngine& engine, const api::ApiError& error) {
  namespace e = api::api_error;
  const std::int64_t now = engine.now();
  // A refused token is only announced; the other two are stored first, so a failed write returns
  // without the event.
  if (error.is<e::Unauthenticated>()) {
    engine.emit({sync_event::TokenRejected{}});
  } else if (error.is<e::DeviceRevoked>()) {
    VORLEK_TRY_VOID(store::write(engine.database,
                                 [&](db::Connection& conn) { return repo::device_state::set_revoked(conn, now); }));
    engine.emit({sync_event::DeviceRevoked{}});
  } else if (error.is<e::WipeRequired>()) {
    VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) {
      return repo::device_state::set_wipe_requested(conn, now, false);
    }));
    engine.emit({sync_event::WipeRequested{}});
  }
  return {};
}

SyncError note_offline(SyncEngine& engine, api::ApiError error) {
  const std::int64_t now = engine.now();
  if (auto marked = store::write(engine.database, [&](db::Connection& conn) { return mark_offline(conn, now); });
      !marked)
    return std::move(marked.error());
  if (auto noted = note_device_refusal(engine, error); !noted) return std::move(noted.error());
  // Refusals such as a revoked device leave the streak and the next attempt's time as they were.
  if (backs_off(error)) {
    if (auto failed = note_failure(engine); !failed) return std::move(failed.error());
  }
  return SyncError{sync_error::Api{std::move(error)}};
}

}  // namespace engine
