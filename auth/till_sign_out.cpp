/*
 * Signs the whole till out and removes its data, with a typed confirmation when unsynced records
 * or parked sales would be lost. sign_out_of_till checks the session and permission, takes counts,
 * and compares the confirmation with the phrase built from them. It then swaps its shared device
 * handle for an exclusive claim, keeps a copy if something is lost, writes the removal log and
 * removes the data. The order matters: what is needed from the device is read before the handle
 * goes, and the log line is written before the removal.
 */
#include "auth/till_sign_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "auth/sessions.hpp"
#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "db/outbox.hpp"
#include "db/parked_sales.hpp"
#include "db/shifts.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "till/device_removal.hpp"
#include "till/image_ops.hpp"
#include "till/wipe.hpp"

namespace screen_ops {

namespace {

struct RemovalCounts {
  std::int64_t unsynced = 0;
  std::int64_t parked = 0;
};

errors::PosError removal_log_error(const std::filesystem::path& path, int err) {
  return errors::file_failure(platform::IoError::from_errno(err), path);
}

std::string phrase_part(std::int64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? "1 " + std::string(one) : std::to_string(count) + " " + std::string(many);
}

}  // namespace

// Empty when there is nothing to lose, which lets the caller go on without a confirmation. 3 and 1
// give "DELETE 3 RECORDS AND 1 SUSPENDED SALE"; 0 and 2 give "DELETE 2 SUSPENDED SALES".
std::optional<std::string> confirmation_phrase(std::int64_t unsynced, std::int64_t parked) {
  const bool records = unsynced >= 1;
  const bool sales = parked >= 1;
  if (!records && !sales) return std::nullopt;
  std::string phrase = "DELETE ";
  if (records) phrase += phrase_part(unsynced, "RECORD", "RECORDS");
  if (records && sales) phrase += " AND ";
  if (sales) phrase += phrase_part(parked, "SUSPENDED SALE", "SUSPENDED SALES");
  return phrase;
}

std::expected<void, errors::PosError> append_removal_log(const std::filesystem::path& data_dir,
                                                         const nlohmann::json& record) {
  const auto path = data_dir / "removals.log";
  const std::string line = record.dump() + "\n";
  // O_APPEND puts each write at the end of the file, so earlier removals stay in the log.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(removal_log_error(path, errno));
  std::size_t written = 0;
  // write may take only part of the line, so the loop goes on from where it stopped. An
  // interrupted call is repeated and is not an error.
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno, and the error would then name the wrong
      // cause.
      const int err = errno;
      ::close(fd);
      return std::unexpected(removal_log_error(path, err));
    }
    written += static_cast<std::size_t>(n);
  }
  // Forces the line out to the disk before success is reported, since the caller removes the
  // device data right after.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(removal_log_error(path, err));
  }
  if (::close(fd) != 0) return std::unexpected(removal_log_error(path, errno));
  return {};
}

std::expected<void, errors::PosError> sign_out_of_till(till::Till& till, const auth::Session& session,
                                                       const std::optional<auth::Approval>& approval,
                                                       const std::optional<std::string>& confirmation) {
  // Held to the end: no money can move while the counts are taken and the data is removed.
  auto money_lock = till.sale_lock.lock();
  if (!money_lock) return std::unexpected(till::lock_poisoned_error());

  VORLEK_TRY(auto device, till.opened());
  // Later steps use signed_in, the till's own copy, so the permissions tested and the staff uuid
  // logged do not come from the caller's session.
  VORLEK_TRY(const auth::Session signed_in, auth_ops::require_session(till, device->db, session));
  VORLEK_TRY(const std::optional<auth::Approval> approved,
             auth_ops::require_permission(till, signed_in.permissions, Permission::PosDevicesManage, approval));

  VORLEK_TRY(const RemovalCounts counts,
             device->db.read([](db::Connection& conn) -> std::expected<RemovalCounts, errors::PosError> {
               VORLEK_TRY_AS(const std::int64_t unsynced, repo::outbox::unsynced_count(conn), errors::from_db);
               VORLEK_TRY_AS(const auto parked, repo::sales::parked_sales(conn), errors::from_db);
               VORLEK_TRY_AS(const auto shift, repo::shifts::current(conn), errors::from_db);
               // An open shift refuses the sign-out whatever the confirmation says, and is found
               // before the caller is asked for a phrase.
               if (shift) return std::unexpected(errors::PosError{errors::kinds::ShiftIsOpen{}});
               return RemovalCounts{unsynced, static_cast<std::int64_t>(parked.size())};
             }));
  VORLEK_TRY(const std::optional<std::string> tenant,
             device->db.read([](db::Connection& conn) { return image_ops::tenant_for_images(conn); }));
  // Worked out while the device is still open, because the handle is released further down and the
  // path is needed after that.
  const auto pictures = device->images ? device->images->folder : device->device_dir / "images";

  const auto phrase = confirmation_phrase(counts.unsynced, counts.parked);
  if (phrase) {
    // No confirmation yet: the error carries both counts so that the caller can ask for the
    // phrase.
    if (!confirmation)
      return std::unexpected(errors::PosError{errors::kinds::UnsyncedRecords{counts.unsynced, counts.parked}});
    // Surrounding blanks are ignored, but case and numbers must match. The counts are fresh, so a
    // phrase typed for 3 records no longer fits once there are 4, and the error brings the new
    // phrase.
    if (utf8::trim(*confirmation) != *phrase)
      return std::unexpected(errors::PosError{errors::kinds::ConfirmationMismatch{*phrase}});
  }

  // The claim below is exclusive, so this function's own handle has to be given up first.
  device.reset();
  VORLEK_TRY(till::DeviceClaim claim, till.claim_exclusive());
  const auto& data_dir = till.config.data_dir;
  if (phrase) {
    // Runs only when records or sales would be lost. An error here returns before the log line and
    // before remove_current_device_data.
    VORLEK_TRY(const auto copy, maintenance::wipe_device(data_dir, *claim.device));
    SPDLOG_WARN(
        "till signed out with unsynced records or parked sales; an encrypted copy was kept count={} parked={} "
        "copy={} staff={}",
        counts.unsynced, counts.parked, copy.string(), signed_in.staff_uuid);
  }

  const std::int64_t now = time_util::now_ms();
  nlohmann::json record{
      {"action", "till_signed_out"},
      {"approved_by", approved ? nlohmann::json(approved->manager_staff_uuid) : nlohmann::json(nullptr)},
      {"at", now},
      {"parked_sales_discarded", counts.parked},
      {"staff_uuid", signed_in.staff_uuid},
      {"unsynced_records_discarded", counts.unsynced},
  };
  // If the log can't be written the function stops here, so remove_current_device_data does not
  // run without a logged record.
  VORLEK_TRY_VOID(append_removal_log(data_dir, record));
  SPDLOG_WARN("till signed out detail={}", record.dump());

  // Must come before the removal, since the picture folder can lie inside the device folder. It
  // shares its time with the log record.
  image_ops::keep_pictures(data_dir, pictures, tenant, now);
  VORLEK_TRY_VOID(remove_current_device_data(till, std::move(claim)));
  // Sent only once the removal has succeeded, and carries the unsynced count without the parked
  // sales.
  till.events.emit(events::TillEvent{events::kinds::WipeCompleted{counts.unsynced}});
  return {};
}

}  // namespace screen_ops
