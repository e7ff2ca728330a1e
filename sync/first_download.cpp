#include "sync/first_download.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/apply_change.hpp"
#include "db/change_records.hpp"
#include "db/device_state.hpp"
#include "db/first_download.hpp"
#include "db/local_settings.hpp"
#include "db/sync_cursors.hpp"
#include "records/try.hpp"
#include "sync/change_pull.hpp"
#include "sync/engine_store.hpp"
#include "sync/link_state.hpp"

namespace engine {

namespace {

using repo::changes::BootstrapProgressRow;

std::expected<std::vector<BootstrapProgressRow>, SyncError> progress_rows(SyncEngine& engine) {
  std::vector<BootstrapProgressRow> rows;
  VORLEK_TRY_VOID(store::read(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY(rows, repo::changes::bootstrap_progress(conn));
    return {};
  }));
  return rows;
}

// Asks for a summary and replaces the progress rows with its entities; answers the snapshot position.
std::expected<std::int64_t, SyncError> start_snapshot(SyncEngine& engine, bool restart) {
  auto summary = api::bootstrap_summary(engine.client);
  if (!summary) return std::unexpected(note_offline(engine, std::move(summary.error())));
  VORLEK_TRY_VOID(note_online(engine, summary->headers));
  const std::int64_t now = engine.now();
  const std::int64_t snapshot = summary->record.snapshot_seq;
  VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    if (restart) {
      VORLEK_TRY_VOID(repo::device_state::set_bootstrap_snapshot_seq(conn, snapshot));
    } else {
      VORLEK_TRY_VOID(repo::device_state::start_bootstrap(conn, snapshot));
    }
    return repo::changes::start_bootstrap(conn, summary->record.entities, now);
  }));
  return snapshot;
}

struct Totals {
  std::int64_t received = 0;
  std::int64_t expected = 0;
};

// Downloads what is left of one entity, reporting each page applied.
std::expected<void, SyncError> download_entity(SyncEngine& engine, const ProgressSink& progress,
                                               const BootstrapProgressRow& row, std::int64_t snapshot,
                                               Totals& totals) {
  std::optional<std::string> after = row.next_after;
  std::int64_t received = row.received_count;
  std::int64_t pages = 0;
  for (;;) {
    auto page = api::bootstrap_page(engine.client, row.entity, after, BOOTSTRAP_PAGE_SIZE);
    if (!page && page.error().is<api::api_error::NotFound>()) {
      const std::int64_t now = engine.now();
      return store::write(engine.database, [&](db::Connection& conn) {
        return repo::changes::record_bootstrap_page(conn, row.entity, 0, std::nullopt, true, now);
      });
    }
    if (!page) return std::unexpected(note_offline(engine, std::move(page.error())));
    if (detail::page_without_position(page->record))
      return std::unexpected(note_offline(engine, detail::page_without_position_error(row.entity)));
    auto& records = page->record.records;
    const bool completed = records.empty() || !page->record.has_more;
    const auto count = static_cast<std::int64_t>(records.size());
    const std::int64_t now = engine.now();
    VORLEK_TRY_VOID(store::write(engine.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      // Each record is moved into its change, not copied: the page is not read again.
      for (auto& record : records)
        VORLEK_TRY_VOID(
            repo::changes::apply_change(conn, repo::changes::from_page_record(row.entity, std::move(record), snapshot)));
      return repo::changes::record_bootstrap_page(conn, row.entity, count, page->record.next_after, completed, now);
    }));
    received += count;
    ++pages;
    totals.received += count;
    const BootstrapProgress report{row.entity, received, row.expected_count, pages, totals.received, totals.expected};
    if (progress) progress(report);
    engine.emit({sync_event::Progress{report}});
    if (completed) return {};
    after = page->record.next_after;
  }
}

}  // namespace

bool detail::page_without_position(const api::BootstrapPage& page) {
  return page.has_more && !page.records.empty() && !page.next_after;
}

api::ApiError detail::page_without_position_error(std::string_view entity) {
  return api::ApiError{api::api_error::DecodeFailed{"a page of " + std::string(entity) +
                                                     " says more follow but not where they start"}};
}

std::expected<std::int64_t, SyncError> bootstrap(SyncEngine& engine, const ProgressSink& progress, bool restart) {
  VORLEK_TRY(const DeviceState device, store::enrolled_device(engine.database, store::Wipe::Refuse));
  VORLEK_TRY(auto rows, progress_rows(engine));
  const bool resume = !restart && !device.bootstrap_completed_at && device.bootstrap_snapshot_seq &&
                      *device.bootstrap_snapshot_seq > 0 && !rows.empty();
  std::int64_t snapshot = 0;
  if (resume) {
    snapshot = *device.bootstrap_snapshot_seq;
  } else {
    VORLEK_TRY(snapshot, start_snapshot(engine, restart));
    VORLEK_TRY(rows, progress_rows(engine));
  }
  Totals totals;
  for (const auto& row : rows) {
    totals.expected += row.expected_count;
    totals.received += row.received_count;
  }
  for (const auto& row : rows) {
    if (row.completed) continue;
    VORLEK_TRY_VOID(download_entity(engine, progress, row, snapshot, totals));
  }
  VORLEK_TRY_VOID(finish_bootstrap(engine.database, snapshot, engine.now()));
  VORLEK_TRY_VOID(detail::pull_changes(engine, restart ? detail::LostPosition::Refuse : detail::LostPosition::Redownload));
  engine.emit({sync_event::CatalogueChanged{}});
  return snapshot;
}

std::expected<void, SyncError> finish_bootstrap(database::Database& database, std::int64_t snapshot,
                                                std::int64_t now) {
  return store::write(database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
    VORLEK_TRY_VOID(repo::changes::finish_bootstrap(conn, snapshot));
    VORLEK_TRY_VOID(repo::changes::set_cursor(conn, CHANGES_STREAM, snapshot, now));
    VORLEK_TRY_VOID(repo::local_settings::remove(conn, "sync.refetch_entities"));
    return repo::device_state::set_bootstrap_completed(conn, now);
  });
}

}  // namespace engine
