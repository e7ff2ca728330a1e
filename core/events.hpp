#pragma once
// Till events: what happened inside the till core that no command asked about (a sync pass ended, a
// printer went offline, a kitchen marked dishes ready ...). Core operations and workers emit them on the
// till core's EventHub, which logs each one and hands it to every registered sink; the command layer's
// sink sends them to the screens.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/bill_summary.hpp"
#include "records/bootstrap_progress.hpp"
#include "records/one_of.hpp"
#include "records/poison_mutex.hpp"

namespace events {

namespace kinds {

struct SyncStarted {
  static constexpr std::string_view tag = "sync_started";
};

struct SyncFinished {
  static constexpr std::string_view tag = "sync_finished";
  std::uint64_t pushed = 0;
  std::uint64_t pulled = 0;
  std::uint64_t rejected = 0;
  std::int64_t pending = 0;
};

struct SyncFailed {
  static constexpr std::string_view tag = "sync_failed";
  std::string code;
};

struct MutationRejected {
  static constexpr std::string_view tag = "mutation_rejected";
  std::string mutation_uuid;
  std::string kind;
  std::string error_code;
  std::string message;
};

struct MutationHeld {
  static constexpr std::string_view tag = "mutation_held";
  std::string mutation_uuid;
  std::string kind;
  std::string reason;
};

struct DeviceRevoked {
  static constexpr std::string_view tag = "device_revoked";
};

struct TokenRejected {
  static constexpr std::string_view tag = "token_rejected";
};

struct WipeRequested {
  static constexpr std::string_view tag = "wipe_requested";
};

struct WipeCompleted {
  static constexpr std::string_view tag = "wipe_completed";
  std::int64_t unsynced_entries_lost = 0;
};

struct CatalogueChanged {
  static constexpr std::string_view tag = "catalogue_changed";
};

struct ImagesChanged {
  static constexpr std::string_view tag = "images_changed";
};

struct ServerWarned {
  static constexpr std::string_view tag = "server_warned";
  std::string mutation_uuid;
  std::string kind;
  std::vector<std::string> warnings;
};

struct PrintJobFailed {
  static constexpr std::string_view tag = "print_job_failed";
  std::string job_uuid;
  std::string kind;
  std::string error_code;
};

struct PrinterOffline {
  static constexpr std::string_view tag = "printer_offline";
  std::string printer_id;
  std::string status;
};

struct DatabaseDamaged {
  static constexpr std::string_view tag = "database_damaged";
  std::string detail;
};

struct BackupFailed {
  static constexpr std::string_view tag = "backup_failed";
  std::string detail;
};

struct DiskFull {
  static constexpr std::string_view tag = "disk_full";
  std::uint64_t free_bytes = 0;
};

// The counter marks could not be saved after a commit, which stands: receipt numbers may repeat after a restore
// until they can be. The failure as a command answers one (code, message and the error's form).
struct CounterMarksNotSaved {
  static constexpr std::string_view tag = "counter_marks_not_saved";
  std::string code;
  std::string message;
  nlohmann::json detail;
};

struct ClockWrong {
  static constexpr std::string_view tag = "clock_wrong";
  std::int64_t offset_ms = 0;
};

struct UpdateAvailable {
  static constexpr std::string_view tag = "update_available";
  std::string min_app_version;
};

struct ResyncStarted {
  static constexpr std::string_view tag = "resync_started";
};

struct BootstrapProgress {
  static constexpr std::string_view tag = "bootstrap_progress";
  engine::BootstrapProgress progress;  // written flat beside "event"
};

struct SessionEnded {
  static constexpr std::string_view tag = "session_ended";
  std::string session_uuid;
  std::string reason;
};

struct ScaleStampDue {
  static constexpr std::string_view tag = "scale_stamp_due";
  std::string expires_on;
  std::int64_t days_left = 0;
};

struct ScaleStampExpired {
  static constexpr std::string_view tag = "scale_stamp_expired";
  std::string expired_on;
};

struct ScaleNotConnected {
  static constexpr std::string_view tag = "scale_not_connected";
  std::string code;
};

struct KitchenTicketNotPrinted {
  static constexpr std::string_view tag = "kitchen_ticket_not_printed";
  std::string ticket_uuid;
  std::string station_name;
  std::string place;
};

struct TabsChanged {
  static constexpr std::string_view tag = "tabs_changed";
};

struct ReservationsChanged {
  static constexpr std::string_view tag = "reservations_changed";
};

struct ReservationRefused {
  static constexpr std::string_view tag = "reservation_refused";
  std::string kind;
  std::string error_code;
  std::optional<std::string> guest_name;
  std::optional<std::string> place;
};

struct BirthdayTreatRefused {
  static constexpr std::string_view tag = "birthday_treat_refused";
  std::string error_code;
  std::optional<std::string> place;
};

struct DishesReady {
  static constexpr std::string_view tag = "dishes_ready";
  std::string sale_uuid;
  std::string place;
  std::string waiter_staff_uuid;
  std::vector<std::string> dishes;
};

struct KitchenScreenGaveUp {
  static constexpr std::string_view tag = "kitchen_screen_gave_up";
  std::string ticket_uuid;
  std::string station_name;
  std::string place;
};

struct KitchenScreenMissed {
  static constexpr std::string_view tag = "kitchen_screen_missed";
  std::string ticket_uuid;
  std::string station_name;
  std::string place;
  bool printed_instead = false;
};

struct TabClosedElsewhere {
  static constexpr std::string_view tag = "tab_closed_elsewhere";
  std::string sale_uuid;
  std::string place;
  std::string reason;
};

struct TabConflict {
  static constexpr std::string_view tag = "tab_conflict";
  std::string sale_uuid;
  std::string place;
  std::string kind;
  BillSummary server_bill;
};

struct LinesOrphaned {
  static constexpr std::string_view tag = "lines_orphaned";
  std::string sale_uuid;
  std::string place;
  std::vector<std::string> line_uuids;
};

struct BillNotice {
  static constexpr std::string_view tag = "bill_notice";
  std::string sale_uuid;
  std::string place;
  std::string warning;
};

}  // namespace kinds

using TillEventKinds = std::variant<
    kinds::SyncStarted, kinds::SyncFinished, kinds::SyncFailed, kinds::MutationRejected, kinds::MutationHeld,
    kinds::DeviceRevoked, kinds::TokenRejected, kinds::WipeRequested, kinds::WipeCompleted,
    kinds::CatalogueChanged, kinds::ImagesChanged, kinds::ServerWarned, kinds::PrintJobFailed,
    kinds::PrinterOffline, kinds::DatabaseDamaged, kinds::BackupFailed, kinds::DiskFull, kinds::CounterMarksNotSaved,
    kinds::ClockWrong, kinds::UpdateAvailable, kinds::ResyncStarted, kinds::BootstrapProgress, kinds::SessionEnded,
    kinds::ScaleStampDue, kinds::ScaleStampExpired, kinds::ScaleNotConnected, kinds::KitchenTicketNotPrinted,
    kinds::TabsChanged, kinds::ReservationsChanged, kinds::ReservationRefused, kinds::BirthdayTreatRefused,
    kinds::DishesReady, kinds::KitchenScreenGaveUp, kinds::KitchenScreenMissed, kinds::TabClosedElsewhere,
    kinds::TabConflict, kinds::LinesOrphaned, kinds::BillNotice>;

// The kind behind a shared pointer (see records/one_of.hpp); a sink that assigns another event to its
// copy changes no other sink's.
struct TillEvent : one_of::Value<TillEventKinds> {
  using Kind = TillEventKinds;

  // Any kind makes an event: TillEvent(kinds::DiskFull{1024}).
  using one_of::Value<TillEventKinds>::Value;

  // The kind's text, the value of "event" in the JSON form.
  std::string_view kind() const;
  // {"event": <kind>, ...fields}, every field present (absent text as null).
  nlohmann::json serialize() const;
  // The same as compact JSON text, but "event" first and the kind's members in their declared order.
  std::string to_text() const;
};

// One per till core. Sinks run on the emitting thread while the hub's lock is held, so a sink must
// return quickly and must not emit or subscribe itself.
class EventHub {
 public:
  using Sink = std::function<void(TillEvent)>;

  // Logs the event and hands each sink its own copy, in the order the sinks were registered. Never
  // fails: a sink that throws is logged and skipped, and the others still get the event.
  void emit(TillEvent event);
  // Registers a sink for the life of the hub; answers its id.
  std::uint64_t subscribe(Sink sink);

 private:
  guarded::PoisonMutex lock_;  // guards sinks_
  std::map<std::uint64_t, Sink> sinks_;
  std::atomic<std::uint64_t> last_id_{0};  // numbers sinks without the lock
};

}  // namespace events
