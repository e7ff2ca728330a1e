/*
 * Opens a shift and answers two reads about the open one. open_shift goes from cheap refusals
 * (device, staff, input) to a short read of the limits, and only then makes its changes in one
 * write transaction, which checks again that no shift is open. Printing is woken after that
 * transaction. The two reads look up the open shift themselves, so callers pass no shift uuid. The
 * key of the saved count is built here for both the read and the close, which writes and removes
 * that setting.
 */
#include "selling/shift_ops.hpp"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "core/device_row.hpp"
#include "core/local_changes.hpp"
#include "core/setting_readers.hpp"
#include "core/settings.hpp"
#include "core/shared_reads.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/outbox.hpp"
#include "db/shifts.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/trimmed_note.hpp"
#include "sync/api_client.hpp"
#include "till/printing_ops.hpp"

namespace shift_ops {

namespace {

using errors::from_db;
using errors::PosError;
namespace kinds = errors::kinds;

// Carries both values out of the read in open_shift, so the checks on them run after the read has
// ended and before the writer is taken.
struct OpeningChecks {
  DeviceState device;
  std::optional<std::int64_t> expected_float_cents;
};

// The match is exact: "safe" passes, while "Safe" or an empty text does not, and open_shift then
// answers ReasonRequired.
bool known_float_source(std::string_view source) {
  return source == "drawer" || source == "safe" || source == "outside";
}

// The number comes only with a Queued outcome; for another outcome the shift row is stored with 0.
std::int64_t device_seq_of(const repo::outbox::EnqueueOutcome& outcome) {
  if (const auto* queued = std::get_if<repo::outbox::EnqueueOutcome::Queued>(&outcome.value))
    return queued->device_seq;
  return 0;
}

}  // namespace

// The shift's uuid is part of the key, so a count kept for one shift is never read for another:
// uuid "ab12" gives "shift.saved_count.ab12". Changing the prefix would hide counts that are
// already stored.
std::string saved_count_key(std::string_view shift_uuid) { return "shift.saved_count." + std::string(shift_uuid); }

std::expected<shift_reports::ShiftSummary, PosError> open_shift(till::Till& till, const auth::Session& session,
                                                                std::int64_t opening_float_cents,
                                                                const std::string& float_source,
                                                                const std::optional<std::string>& float_note) {
  VORLEK_TRY(auto device, till.opened());
  if (device->damage) return std::unexpected(PosError(kinds::DatabaseDamaged{}));
  // Migrations that failed after the last close stay pending and stop the next shift here, before
  // anything is read or written for it.
  if (device->migration_pending.load()) return std::unexpected(PosError(kinds::MigrationPending{}));
  // Only the success of this call matters; the row itself is not used.
  VORLEK_TRY_VOID(selling::device_row(*device));
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_active_staff(till, device->db, session));
  VORLEK_TRY_VOID(::database::refuse_kitchen_screen(device->db));
  if (opening_float_cents < 0) return std::unexpected(PosError(kinds::AmountInvalid{}));
  const std::optional<std::string> note = selling::trimmed_note(float_note);

  VORLEK_TRY(const OpeningChecks checks,
             device->db.read([](db::Connection& conn) -> std::expected<OpeningChecks, PosError> {
               OpeningChecks read;
               VORLEK_TRY_AS(read.device, repo::device_state::require(conn), from_db);
               // Stays empty when no expected float is found, and the note check below is then
               // skipped.
               VORLEK_TRY(read.expected_float_cents,
                          settings::amount_setting(conn, {"pos.expected_float_cents", "pos_expected_float_cents",
                                                          "expected_float_cents"}));
               return read;
             }));
  if (checks.device.min_app_version && api::compare_versions(till.config.app_version, *checks.device.min_app_version))
    return std::unexpected(PosError(kinds::UpdateRequired{*checks.device.min_app_version}));
  // With an expected float of 5000, opening with 4500 and no note is refused, and the error
  // carries the 5000. Opening with 5000, or with 4500 and a note, goes on.
  if (checks.expected_float_cents && *checks.expected_float_cents != opening_float_cents && !note)
    return std::unexpected(PosError(kinds::FloatNoteRequired{*checks.expected_float_cents}));
  if (!known_float_source(float_source)) return std::unexpected(PosError(kinds::ReasonRequired{}));
  VORLEK_TRY_VOID(device->db.check_disk_space());

  VORLEK_TRY(shift_reports::ShiftSummary summary,
             device->db.write([&](db::Connection& conn) -> std::expected<shift_reports::ShiftSummary, PosError> {
               // Checked in the same transaction that inserts the shift, so a second opening
               // cannot slip in between the check and the insert.
               VORLEK_TRY_AS(const auto open, repo::shifts::current(conn), from_db);
               if (open) return std::unexpected(PosError(kinds::ShiftAlreadyOpen{}));
               VORLEK_TRY(const settings::Settings business, settings::Settings::load(conn));

               repo::shifts::Shift shift;
               shift.uuid = ids::new_uuid();
               shift.staff_uuid = signed_in.staff_uuid;
               shift.opened_at = time_util::now_ms();
               shift.opening_float_cents = opening_float_cents;
               shift.float_source = float_source;
               // Copied from the settings at opening. The close and the reports go by this value
               // on the row, so a later change of the setting leaves the running shift as it was.
               shift.was_blind = business.blind_cash_up;

               // The opening names the shift of the latest "shift.closed" mutation, or nothing
               // when there is none.
               VORLEK_TRY_AS(const auto after_close, repo::outbox::latest_entity_of_kind(conn, "shift.closed"),
                             from_db);
               nlohmann::json payload{
                   {"uuid", shift.uuid},
                   {"cashier_user_uuid", signed_in.staff_uuid},
                   {"opening_float_cents", opening_float_cents},
                   {"float_source", float_source},
                   {"float_note", note ? nlohmann::json(*note) : nlohmann::json(nullptr)},
                   {"expected_float_cents", checks.expected_float_cents ? nlohmann::json(*checks.expected_float_cents)
                                                                         : nlohmann::json(nullptr)},
                   {"opened_at", selling::rfc3339_from_ms(shift.opened_at)},
               };
               // Queued before the shift row is written, because the row stores the device_seq
               // that this outcome gives.
               VORLEK_TRY(const auto queued,
                          selling::queue_mutation(conn, "shift.opened", shift.uuid,
                                                  after_close ? std::optional<std::string_view>(*after_close)
                                                              : std::nullopt,
                                                  signed_in.staff_uuid, std::move(payload)));
               shift.device_seq = device_seq_of(queued);
               VORLEK_TRY_VOID_AS(repo::shifts::open(conn, shift), from_db);
               // Belongs to the same transaction as the shift row; an error here makes the opening
               // fail too.
               VORLEK_TRY_VOID(printing_ops::queue_drawer_kick(conn, shift.uuid));
               return shift_reports::shift_summary(conn, shift);
             }));
  // Comes after the write has succeeded, so the queued drawer kick is already there to be found.
  till.print_wake.notify();
  return summary;
}

// No open shift is a successful empty answer; an error means the till or the database could not be
// read.
std::expected<std::optional<shift_reports::ShiftSummary>, PosError> current_shift(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::optional<shift_reports::ShiftSummary>, PosError> {
    VORLEK_TRY_AS(const auto open, repo::shifts::current(conn), from_db);
    if (!open) return std::nullopt;
    VORLEK_TRY(auto summary, shift_reports::shift_summary(conn, *open));
    return summary;
  });
}

// The open shift and its count are read in one call, so the count belongs to the shift that was
// found.
std::expected<std::optional<CashCount>, PosError> saved_shift_count(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::optional<CashCount>, PosError> {
    VORLEK_TRY_AS(const auto open, repo::shifts::current(conn), from_db);
    if (!open) return std::nullopt;
    VORLEK_TRY_AS(const auto saved, repo::local_settings::get(conn, saved_count_key(open->uuid)), from_db);
    if (!saved) return std::nullopt;
    auto count = CashCount::from_json(*saved);
    if (!count) return std::nullopt;  // an unreadable count counts as none
    return std::move(*count);
  });
}

}  // namespace shift_ops
