/*
 * Keeps two pieces of screen state, a bill's payment in progress and the till lock, as JSON text
 * in local settings under one fixed key each. Saving builds a record, turns it into text and hands
 * it to put_kept; get_kept and remove_kept are the matching read and delete. As each key holds one
 * value, a later save replaces the earlier one.
 */
#include "auth/kept_screens.hpp"

#include <string_view>
#include <utility>

#include "auth/open_sale.hpp"
#include "auth/sessions.hpp"
#include "db/error.hpp"
#include "db/local_settings.hpp"
#include "db/staff.hpp"
#include "records/try.hpp"

namespace screen_ops {
namespace {

constexpr std::string_view kBillPaymentKey = "bill.paying";
constexpr std::string_view kTillLockKey = "till.locked";

// Writing and removing go through opened_ready, while get_kept asks only for opened.
std::expected<void, errors::PosError> put_kept(till::Till& till, std::string_view key, const std::string& text,
                                          std::int64_t at) {
  VORLEK_TRY(auto device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, key, text, at), errors::PosError::from_db_error);
    return {};
  });
}

// Only an object reads as what was kept; anything else counts as nothing kept.
template <class T>
std::expected<std::optional<T>, errors::PosError> get_kept(till::Till& till, std::string_view key) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<std::optional<T>, errors::PosError> {
    VORLEK_TRY_AS(auto stored, repo::local_settings::get(conn, key), errors::PosError::from_db_error);
    if (!stored) return std::nullopt;
    const std::string_view text = *stored;
    // Leading JSON whitespace is skipped before looking for the brace, so empty or blank text and
    // other JSON values such as arrays end here as nothing kept.
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '{') return std::nullopt;
    // Text that starts like an object but does not parse as T also reads as nothing kept, not as
    // an error, so a damaged value cannot block the screen that asks for it.
    auto read = json::from_text<T>(text);
    if (!read) return std::nullopt;
    return std::move(*read);
  });
}

std::expected<void, errors::PosError> remove_kept(till::Till& till, std::string_view key) {
  VORLEK_TRY(auto device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::remove(conn, key), errors::PosError::from_db_error);
    return {};
  });
}

}  // namespace

std::expected<void, errors::PosError> save_bill_payment(till::Till& till, const auth::Session& session,
                                                        const std::string& sale_uuid, const json::Value& payment,
                                                        std::int64_t saved_at) {
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY(auto own, auth_ops::require_session(till, device->db, session));
  // The staff fields come from the session the till has checked, not from the one passed in.
  const KeptBillPayment kept{own.staff_uuid, own.staff_name, sale_uuid, saved_at, payment};
  const std::string text = json::to_text(kept);
  // The limit applies to the whole serialized record, staff and bill fields included, not to the
  // payment alone.
  if (text.size() > kOpenSaleMaxBytes) return std::unexpected(errors::PosError{errors::kinds::OpenSaleTooLarge{}});
  return put_kept(till, kBillPaymentKey, text, saved_at);
}

std::expected<std::optional<KeptBillPayment>, errors::PosError> bill_payment(till::Till& till) {
  return get_kept<KeptBillPayment>(till, kBillPaymentKey);
}

std::expected<void, errors::PosError> clear_bill_payment(till::Till& till, const std::string& sale_uuid) {
  VORLEK_TRY(auto kept, bill_payment(till));
  // Only a readable payment of another bill stops the removal. With nothing readable kept, the key
  // is still removed, which also clears out text that bill_payment could not parse.
  if (kept && kept->sale_uuid != sale_uuid) return {};
  return remove_kept(till, kBillPaymentKey);
}

std::expected<void, errors::PosError> lock_till(till::Till& till, const auth::Session& session,
                                                std::int64_t locked_at) {
  VORLEK_TRY(auto device, till.opened_ready());
  auto own = auth_ops::require_session(till, device->db, session);
  // When the session check failed, the uuid comes from the session passed in and the name stays
  // empty until the staff lookup below fills it.
  TillLock lock{own ? own->staff_uuid : session.staff_uuid, own ? own->staff_name : std::string(), locked_at};
  if (!own) {
    // A session that has just timed out locks too, for its staff member as the till knows them.
    if (own.error().code() != "session_expired") return std::unexpected(std::move(own.error()));
    using Found = std::expected<std::optional<StaffMember>, errors::PosError>;
    auto member = device->db.read([&](db::Connection& conn) -> Found {
      VORLEK_TRY_AS(auto found, repo::people::staff_by_uuid(conn, session.staff_uuid),
                    errors::PosError::from_db_error);
      return found;
    });
    if (!member) return std::unexpected(std::move(member.error()));
    // For a staff member who is unknown or no longer active, the caller gets the original
    // session_expired error and no lock is stored.
    if (!*member || !(*member)->is_active) return std::unexpected(std::move(own.error()));
    lock.staff_name = (*member)->name;
  }
  const std::string text = json::to_text(lock);
  return put_kept(till, kTillLockKey, text, locked_at);
}

std::expected<std::optional<TillLock>, errors::PosError> till_lock(till::Till& till) {
  return get_kept<TillLock>(till, kTillLockKey);
}

std::expected<void, errors::PosError> unlock_till(till::Till& till) { return remove_kept(till, kTillLockKey); }

}  // namespace screen_ops
