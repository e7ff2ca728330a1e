/*
 * Brings the local store up to date with the back office's change log. Each round reads the stored
 * position, asks for the page after it, and commits the page's changes together with the position
 * that follows. The stored position is thus the only thing that carries progress, and a pull that
 * breaks off resumes after its last committed page. A refused position leaves the loop for a new
 * first download or an error.
 */
#include "sync/change_pull.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "db/apply_change.hpp"
#include "db/change_records.hpp"
#include "db/device_state.hpp"
#include "db/first_download.hpp"
#include "db/sync_cursors.hpp"
#include "records/try.hpp"
#include "sync/bootstrap_calls.hpp"
#include "sync/engine_store.hpp"
#include "sync/first_download.hpp"
#include "sync/link_state.hpp"

namespace engine {

namespace {

// No stored position reads as 0, the start of the log.
std::expected<std::int64_t, SyncError> stored_position(SyncEngine& engine) {
  std::int64_t since = 0;
  VORLEK_TRY_VOID(store::read(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(auto cursor, repo::changes::cursor(conn, CHANGES_STREAM));
    since = cursor.value_or(0);
    return {};
  }));
  return since;
}

}  // namespace

std::expected<PullSummary, SyncError> detail::pull_changes(SyncEngine& engine, LostPosition lost) {
  VORLEK_TRY_VOID(store::enrolled_device(engine.database, store::Wipe::Refuse));
  PullSummary summary;
  for (;;) {
    // Read again every round, because the write below has moved it.
    VORLEK_TRY(const std::int64_t since, stored_position(engine));
    auto page = api::changes(engine.client, since, PULL_PAGE_SIZE);
    if (!page) {
      if (!page.error().is<api::api_error::ResyncRequired>()) return std::unexpected(note_offline(engine, std::move(page.error())));
      if (lost == LostPosition::Refuse) return std::unexpected(SyncError{sync_error::Api{std::move(page.error())}});
      engine.emit({sync_event::ResyncStarted{}});
      const std::int64_t now = engine.now();
      // The restart is recorded in its own committed write before the download begins, so
      // bootstrap finds it in the store.
      VORLEK_TRY_VOID(store::write(engine.database,
                                   [&](db::Connection& conn) { return repo::changes::start_bootstrap(conn, {}, now); }));
      VORLEK_TRY_VOID(bootstrap(engine, [](BootstrapProgress) {}, true));
      // Counts just the pages pulled before the position was refused, not what the download
      // brought.
      return summary;
    }
    VORLEK_TRY_VOID(note_online(engine, page->headers));
    const std::int64_t now = engine.now();
    const std::vector<api::Change>& changes = page->record.changes;
    // The position never moves back: with since 50 and an answer of 40, 50 is stored again.
    const std::int64_t position = std::max(page->record.next_since, since);
    bool catalogue = false;
    // One transaction for the changes, the position and the pull time. If a change fails to apply,
    // the position stays too and the next pull asks for the same page; a position stored on its
    // own would skip those changes for good.
    VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      for (const auto& change : changes) {
        catalogue = catalogue || repo::changes::is_catalogue_entity(change.entity);
        VORLEK_TRY_VOID(repo::changes::apply_change(conn, repo::changes::from_change(change)));
      }
      VORLEK_TRY_VOID(repo::changes::set_cursor(conn, CHANGES_STREAM, position, now));
      return repo::device_state::set_last_pull_at(conn, now);
    }));
    ++summary.pages;
    summary.changes += changes.size();
    summary.catalogue_changed = summary.catalogue_changed || catalogue;
    summary.cursor = position;
    // An empty page ends the pull even when has_more is set, since asking on from there could
    // repeat the same request without end.
    if (changes.empty() || !page->record.has_more) {
      // Sent once for the whole pull, however many of its pages touched the catalogue.
      if (summary.catalogue_changed) engine.emit({sync_event::CatalogueChanged{}});
      return summary;
    }
  }
}

std::expected<PullSummary, SyncError> pull_changes(SyncEngine& engine) {
  return detail::pull_changes(engine, detail::LostPosition::Redownload);
}

}  // namespace engine
