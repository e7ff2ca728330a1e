/*
 * Runs one sync pass over the engine's local store and the back-office client. The outbox goes up
 * before changes come down, then the listed entities are fetched again whole, then the device
 * reports itself and renews its token. The steps meet only in the SyncEngine and the stored rows:
 * what one step saves, a later one reads back. In the steps written here, requests are made
 * between store transactions, not inside them. A failure ends the pass at once, except that
 * heartbeat and token renewal both run before the error of either is returned.
 */
#include "sync/sync_pass.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "db/apply_change.hpp"
#include "db/change_records.hpp"
#include "db/device_changes.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/outbox.hpp"
#include "db/sync_cursors.hpp"
#include "records/secure.hpp"
#include "records/try.hpp"
#include "sync/bootstrap_calls.hpp"
#include "sync/change_pull.hpp"
#include "sync/engine_store.hpp"
#include "sync/enrolment.hpp"
#include "sync/first_download.hpp"
#include "sync/link_state.hpp"
#include "sync/outbox_push.hpp"

namespace engine {

namespace {

constexpr std::string_view REFETCH_KEY = "sync.refetch_entities";

// The read callback can only return success or an error, so the setting leaves through the
// captured variable. A key that is not stored gives an empty optional, not an error.
std::expected<std::optional<std::string>, SyncError> local_setting(SyncEngine& engine, std::string_view key) {
  std::optional<std::string> value;
  VORLEK_TRY_VOID(store::read(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(value, repo::local_settings::get(conn, key));
    return {};
  }));
  return value;
}

// Applies each record with the pull cursor as it stood at the start, or 0 when none is stored. The
// list is removed only after its last entity is done, so a failure midway leaves it whole and the
// next pass begins again with the first page of the first entity.
std::expected<void, SyncError> refetch(SyncEngine& engine, std::string_view list) {
  std::int64_t cursor = 0;
  VORLEK_TRY_VOID(store::read(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(auto stored, repo::changes::cursor(conn, CHANGES_STREAM));
    cursor = stored.value_or(0);
    return {};
  }));
  for (const auto& entity : detail::refetch_list(list)) {
    std::optional<std::string> after;
    for (;;) {
      auto page = api::bootstrap_page(engine.client, entity, after, REFETCH_PAGE_SIZE);
      // An entity the server answers with NotFound is skipped and the next one is fetched;
      // treating it as a failure would keep the list stored and stop each later pass at the same
      // name.
      if (!page && page.error().is<api::api_error::NotFound>()) break;
      if (!page) return std::unexpected(note_offline(engine, std::move(page.error())));
      // An empty `after` asks for the first page, so going on from a page that lacks its position
      // would fetch the same records again without end.
      if (detail::page_without_position(page->record))
        return std::unexpected(note_offline(engine, detail::page_without_position_error(entity)));
      const auto& records = page->record.records;
      // Each page has a write of its own, so no transaction stays open during a request, and pages
      // already stored remain when a later one fails.
      VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
        for (const auto& record : records)
          VORLEK_TRY_VOID(repo::changes::apply_change(conn, repo::changes::from_page_record(entity, record, cursor)));
        return {};
      }));
      // An empty page ends the entity even when the answer says there is more, since nothing would
      // move forward.
      if (!page->record.has_more || records.empty()) break;
      after = page->record.next_after;
    }
  }
  VORLEK_TRY_VOID(store::write(engine.database,
                               [](db::Connection& conn) { return repo::local_settings::remove(conn, REFETCH_KEY); }));
  engine.emit({sync_event::CatalogueChanged{}});
  return {};
}

// A failed request of the heartbeat or token stage: recorded, and the stage's outcome.
SyncError request_failed(SyncEngine& engine, api::ApiError error) { return note_offline(engine, std::move(error)); }

std::expected<void, SyncError> heartbeat(SyncEngine& engine) {
  VORLEK_TRY(const DeviceState device, store::enrolled_device(engine.database, store::Wipe::Allow));
  api::HeartbeatRequest body;
  VORLEK_TRY_VOID(store::read(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(body.outbox_depth, repo::outbox::unsynced_count(conn));
    VORLEK_TRY(body.last_pull_seq, repo::changes::cursor(conn, CHANGES_STREAM));
    VORLEK_TRY(body.tls_fingerprint, repo::local_settings::get(conn, "hub.tls_fingerprint"));
    // An address stored as empty text is treated like a missing one and left out of the request.
    VORLEK_TRY(auto lan, repo::local_settings::get(conn, "hub.lan_address"));
    if (lan && !lan->empty()) body.hub_address = std::move(lan);
    return {};
  }));
  body.app_version = detail::first_characters(engine.app_version, 32);
  if (engine.os_version) body.os_version = detail::first_characters(*engine.os_version, 60);
  if (device.server_clock_offset_ms) body.clock_drift_ms = detail::clock_drift_ms(*device.server_clock_offset_ms);

  auto answer = api::heartbeat(engine.client, body);
  if (!answer) return std::unexpected(request_failed(engine, std::move(answer.error())));
  VORLEK_TRY_VOID(note_online(engine, answer->headers));
  nlohmann::json record = detail::device_value(answer->record);
  // The result is kept and looked at only after the secret is wiped; returning here on an error
  // would skip the wipe.
  auto applied = store::write(engine.database, [&](db::Connection& conn) {
    return repo::changes::apply_own_device(conn, record, 0);
  });
  // The record carries the branch's LAN secret; the JSON copy does not outlive this call unwiped.
  if (auto it = record.find("branch_lan_secret"); it != record.end() && it->is_string()) {
    // A reference into the record itself is needed: a copy taken with get would be wiped while the
    // record kept its text.
    auto& secret = it->get_ref<std::string&>();
    secure::wipe(secret.data(), secret.size());
  }
  if (!applied) return std::unexpected(std::move(applied.error()));
  // Emitted only once the device record has been stored, so the owner never hears of a wipe
  // request whose write failed.
  if (answer->record.wipe_requested) engine.emit({sync_event::WipeRequested{}});
  return {};
}

// Renews a token with less than the window left, 2,592,000,000 ms or 30 days: one with 29 days
// left or already expired is renewed, one with exactly 30 days is not. Without a stored expiry
// nothing is requested.
std::expected<void, SyncError> renew_token(SyncEngine& engine) {
  VORLEK_TRY(const DeviceState device, store::enrolled_device(engine.database, store::Wipe::Allow));
  if (!device.token_expires_at || *device.token_expires_at - engine.now() >= TOKEN_RENEWAL_WINDOW_MS) return {};
  auto token = api::refresh_token(engine.client);
  if (!token) return std::unexpected(request_failed(engine, std::move(token.error())));
  // The hook takes the new token before its expiry is recorded. If the hook fails, the old expiry
  // stays and the next pass asks for a renewal again.
  if (auto saved = engine.hooks.token_refreshed(token->record); !saved)
    return std::unexpected(store::db_error(std::move(saved.error())));
  const std::int64_t expires_at = token->record.expires_at_ms;
  return store::write(engine.database,
                      [&](db::Connection& conn) { return repo::device_state::set_token_expires_at(conn, expires_at); });
}

}  // namespace

// Counts the bytes that begin a character; UTF-8 continuation bytes have the form 10xxxxxx and are
// passed over. The cut falls where character number count + 1 begins: for "aé" and a count of 1,
// the first byte of "é" at index 1 finds seen equal to 1, and "a" is returned.
std::string detail::first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::int64_t detail::clock_drift_ms(std::int64_t server_clock_offset_ms) {
  // The lowest 64-bit value has no positive counterpart, so negating it would overflow. The clamp
  // then limits the rest: an offset of 5000 gives -5000, one of 3,000,000,000 gives
  // -2,147,483,648.
  const std::int64_t negated = server_clock_offset_ms == std::numeric_limits<std::int64_t>::min()
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : -server_clock_offset_ms;
  return std::clamp<std::int64_t>(negated, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

// For example, " a ,, b" gives "a" and "b". Order and duplicates are kept, and a text of blanks
// and commas gives an empty list.
std::vector<std::string> detail::refetch_list(std::string_view value) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  std::vector<std::string> names;
  while (true) {
    const std::size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    const std::size_t first = piece.find_first_not_of(blanks);
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
      names.emplace_back(piece);
    }
    if (comma == std::string_view::npos) return names;
    value.remove_prefix(comma + 1);
  }
}

// Writes each key whether or not it has a value: a missing optional becomes null instead of being
// left out. The LAN secret is copied into an ordinary JSON string here, which the caller has to
// wipe.
nlohmann::json detail::device_value(const api::DeviceEntity& d) {
  auto optional = [](const auto& v) -> nlohmann::json { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json out = nlohmann::json::object();
  out["uuid"] = d.uuid;
  out["tenant_id"] = optional(d.tenant_id);
  out["name"] = d.name;
  out["code"] = d.code;
  out["kind"] = d.kind;
  out["branch_uuid"] = d.branch_uuid;
  out["receipt_prefix"] = d.receipt_prefix;
  out["settings"] = d.settings.value_or(nlohmann::json(nullptr));
  out["wipe_requested"] = d.wipe_requested;
  out["next_receipt_counter"] = optional(d.next_receipt_counter);
  out["last_device_seq"] = optional(d.last_device_seq);
  out["branch_lan_secret"] =
      d.branch_lan_secret ? nlohmann::json(std::string(d.branch_lan_secret->data(), d.branch_lan_secret->size()))
                          : nlohmann::json(nullptr);
  out["tls_fingerprint"] = optional(d.tls_fingerprint);
  out["runs_store_hub"] = d.runs_store_hub;
  out["hub_address"] = optional(d.hub_address);
  out["updated_at"] = optional(d.updated_at);
  return out;
}

// A forced pass still has to meet the enrolment check. Started is emitted only after both gates,
// and Finished only on full success, so a Started may be followed by an error and no Finished.
std::expected<SyncSummary, SyncError> sync_once(SyncEngine& engine, bool force) {
  VORLEK_TRY_VOID(store::enrolled_device(engine.database, store::Wipe::Refuse));
  if (!force) {
    VORLEK_TRY(auto next, store::next_attempt_at(engine.database));
    if (next && *next > engine.now()) return std::unexpected(SyncError{sync_error::BackingOff{*next}});
  }
  engine.emit({sync_event::Started{}});
  SyncSummary summary;
  VORLEK_TRY(summary.push, push_outbox(engine));
  VORLEK_TRY(summary.pull, pull_changes(engine));
  // The device state may have changed since the first check, as push and pull have run in between,
  // so it is read again before more data is stored.
  VORLEK_TRY_VOID(store::enrolled_device(engine.database, store::Wipe::Refuse));
  VORLEK_TRY(auto list, local_setting(engine, REFETCH_KEY));
  if (list) VORLEK_TRY_VOID(refetch(engine, *list));

  // Both calls are made before either result is looked at, so a failed heartbeat cannot keep an
  // expiring token from being renewed. When both fail, the heartbeat's error is the one returned.
  auto beat = heartbeat(engine);
  auto renewed = renew_token(engine);
  if (!beat) return std::unexpected(std::move(beat.error()));
  if (!renewed) return std::unexpected(std::move(renewed.error()));

  VORLEK_TRY_VOID(store::read(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(summary.pending, repo::outbox::unsynced_count(conn));
    return {};
  }));
  engine.emit({sync_event::Finished{summary.push.applied + summary.push.duplicates, summary.pull.changes,
                                    summary.push.rejected, summary.pending}});
  return summary;
}

}  // namespace engine
