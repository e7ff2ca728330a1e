// The X report of the open shift and its counted close with the Z report, the held migrations and the
// shift-close backup.
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "auth/permissions.hpp"
#include "auth/sessions.hpp"
#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "core/host.hpp"
#include "core/local_changes.hpp"
#include "core/setting_readers.hpp"
#include "db/backup.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/shift_totals.hpp"
#include "db/shifts.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/shift_ops.hpp"
#include "selling/trimmed_note.hpp"
#include "till/shift_migrations.hpp"

namespace shift_ops {

namespace {

using errors::from_db;
using errors::PosError;
namespace kinds = errors::kinds;

// A blind shift's cashier sees the expected cash only with the permission to.
bool shows_expected(bool view_expected, const repo::shifts::Shift& shift) { return view_expected || !shift.was_blind; }

// |counted - expected| > threshold, without overflowing on extreme figures.
bool gap_above(std::int64_t counted, std::int64_t expected, std::int64_t threshold) {
  const __int128 gap = static_cast<__int128>(counted) - static_cast<__int128>(expected);
  return (gap < 0 ? -gap : gap) > threshold;
}

std::optional<nlohmann::json> breakdown_json(const std::optional<std::map<std::string, std::int64_t>>& breakdown) {
  if (!breakdown) return std::nullopt;
  return nlohmann::json(*breakdown);
}

// The count a close goes by: the one kept by an earlier attempt, or this one, which is then kept.
std::expected<CashCount, PosError> count_to_use(db::Connection& conn, std::string_view shift_uuid,
                                                const CashCount& presented, std::int64_t now) {
  const std::string key = saved_count_key(shift_uuid);
  VORLEK_TRY_AS(const auto saved, repo::local_settings::get(conn, key), from_db);
  if (saved) {
    if (auto kept = CashCount::from_json(*saved)) return CashCount{kept->counted_cash_cents, kept->breakdown, {}};
  }
  CashCount first{presented.counted_cash_cents, presented.breakdown, std::nullopt};
  VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, key, first.to_json(), now), from_db);
  return first;
}

// The Z report, or none when the count was kept and waits for a note.
std::expected<std::optional<shift_reports::ShiftReport>, PosError> close_open_shift(db::Connection& conn,
                                                                                   const auth::Session& session,
                                                                                   const CashCount& presented,
                                                                                   bool view_expected) {
  VORLEK_TRY_AS(const auto open, repo::shifts::current(conn), from_db);
  if (!open) return std::unexpected(PosError(kinds::NoOpenShift{}));
  const repo::shifts::Shift& shift = *open;
  if (shift.staff_uuid != session.staff_uuid && !auth::has_permission(session, Permission::PosShiftsManage))
    return std::unexpected(PosError(kinds::ShiftBelongsToAnother{}));
  const std::optional<std::string> note = selling::trimmed_note(presented.note);

  VORLEK_TRY(const CashCount count, count_to_use(conn, shift.uuid, presented, time_util::now_ms()));
  VORLEK_TRY_AS(const auto totals, repo::shifts::totals(conn, shift.uuid), from_db);
  // An expected cash that cannot be known asks for no note, so the shift can always close.
  const std::optional<std::int64_t> expected = repo::shifts::ShiftTotals::expected_cash_cents(shift, totals);
  if (!note && expected) {
    VORLEK_TRY(const auto threshold, settings::short_note_threshold_cents(conn));
    if (threshold && gap_above(count.counted_cash_cents, *expected, *threshold)) return std::nullopt;
  }

  VORLEK_TRY_VOID_AS(repo::local_settings::remove(conn, saved_count_key(shift.uuid)), from_db);
  const std::int64_t closed_at = time_util::now_ms();
  const std::optional<nlohmann::json> breakdown = breakdown_json(count.breakdown);
  VORLEK_TRY_VOID_AS(repo::shifts::close(conn, shift.uuid, closed_at, count.counted_cash_cents, expected, breakdown,
                                         note, shift.was_blind, session.staff_uuid),
                     from_db);
  nlohmann::json payload{
      {"shift_uuid", shift.uuid},
      {"counted_cash_cents", count.counted_cash_cents},
      {"counted_breakdown", breakdown ? *breakdown : nlohmann::json(nullptr)},
      {"blind", shift.was_blind},
      {"note", note ? nlohmann::json(*note) : nlohmann::json(nullptr)},
      {"closed_at", selling::rfc3339_from_ms(closed_at)},
      {"version", shift.version},
  };
  VORLEK_TRY_VOID(selling::queue_mutation(conn, "shift.closed", ids::new_uuid(), shift.uuid, session.staff_uuid,
                                          std::move(payload)));
  VORLEK_TRY_AS(const std::int64_t z_number, repo::shifts::next_z_report_number(conn), from_db);
  VORLEK_TRY_VOID_AS(repo::shifts::set_z_report_number(conn, shift.uuid, z_number), from_db);

  VORLEK_TRY_AS(const auto closed, repo::shifts::by_uuid(conn, shift.uuid), from_db);
  if (!closed) return std::unexpected(PosError(kinds::NoOpenShift{}));
  VORLEK_TRY(auto report,
             shift_reports::build_report(conn, *closed, "close", shows_expected(view_expected, *closed)));
  VORLEK_TRY(report.print_job_uuid, shift_reports::print_report(conn, report, "Shift closed", "z_report"));
  return report;
}

std::expected<void, PosError> take_shift_close_backup(till::Till& till, till::OpenTill& device) {
  backup::CopyLimits limits;
  limits.floor_bytes = till.config.min_free_disk_bytes;
  limits.free_disk_bytes = host::free_disk_bytes;
  auto copied = [&]() -> std::expected<void, PosError> {
    VORLEK_TRY(auto writer, device.db.lock_writer());
    VORLEK_TRY_VOID_AS(backup::take_backup(device.device_dir / "backups", writer.connection(), device.db.key(),
                                           backup::BackupReason::ShiftClose, time_util::now_ms(), limits),
                       from_db);
    return {};
  }();
  if (!copied) return std::unexpected(device.db.judged(std::move(copied.error())));
  return {};
}

void report_failed_backup(till::Till& till, till::OpenTill& device, const PosError& error) {
  const std::string detail = error.message();
  SPDLOG_ERROR("shift close backup failed error={}", detail);
  (void)device.db.write([](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::device_state::set_diagnostics_flag(conn, std::string("backup_failed")), from_db);
    return {};
  });
  till.events.emit(events::TillEvent{events::kinds::BackupFailed{detail}});
}

}  // namespace

std::expected<shift_reports::ShiftReport, PosError> x_report(till::Till& till, const auth::Session& session) {
  VORLEK_TRY(auto device, till.opened());
  if (device->damage) return std::unexpected(PosError(kinds::DatabaseDamaged{}));
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_session(till, device->db, session));
  const bool view_expected = auth::has_permission(signed_in, Permission::PosShiftsViewExpected);
  VORLEK_TRY(shift_reports::ShiftReport report,
             device->db.write([&](db::Connection& conn) -> std::expected<shift_reports::ShiftReport, PosError> {
               VORLEK_TRY_AS(const auto open, repo::shifts::current(conn), from_db);
               if (!open) return std::unexpected(PosError(kinds::NoOpenShift{}));
               VORLEK_TRY(auto built,
                          shift_reports::build_report(conn, *open, "x", shows_expected(view_expected, *open)));
               VORLEK_TRY(built.print_job_uuid,
                          shift_reports::print_report(conn, built, "Shift summary", "x_report"));
               return built;
             }));
  till.print_wake.notify();
  return report;
}

std::expected<shift_reports::ShiftReport, PosError> close_shift(till::Till& till, const auth::Session& session,
                                                                const CashCount& count) {
  // Held to the end: no restore, wipe or sign-out between the close, the migrations and the backup.
  auto gate = till.sale_lock.lock_shared();
  if (!gate) return std::unexpected(till::lock_poisoned_error());
  VORLEK_TRY(auto device, till.opened());
  if (device->damage) return std::unexpected(PosError(kinds::DatabaseDamaged{}));
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_session(till, device->db, session));
  if (count.counted_cash_cents < 0) return std::unexpected(PosError(kinds::AmountInvalid{}));
  const bool view_expected = auth::has_permission(signed_in, Permission::PosShiftsViewExpected);

  // A count that waits for a note must stay saved, so the transaction commits before the refusal.
  VORLEK_TRY(auto closed, device->db.write([&](db::Connection& conn) {
    return close_open_shift(conn, signed_in, count, view_expected);
  }));
  if (!closed) return std::unexpected(PosError(kinds::CountNeedsNote{}));

  // The close transaction has let the writer go; the migrations and the backup take it in turn. The shift is
  // closed whatever they answer, so the close answers its report: migrations that fail stay pending (the next
  // shift's open says so) and no backup is taken of a store they left behind.
  if (auto migrated = till::migrate_after_shift_close(*device); !migrated) {
    SPDLOG_ERROR("held migrations failed after the shift close error={}", migrated.error().message());
  } else if (auto copied = take_shift_close_backup(till, *device); !copied) {
    report_failed_backup(till, *device, copied.error());
  }
  till.print_wake.notify();
  return std::move(*closed);
}

}  // namespace shift_ops
