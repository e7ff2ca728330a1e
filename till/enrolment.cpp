/*
 * Enrols a till with a code that is approved elsewhere. Beginning asks the back office for a code
 * and files a pending entry under its device code; polling looks that entry up, asks again and
 * either keeps it or ends it. On approval the device is installed first and the back office's
 * device record is then written into its database. The map of pending entries is shared between
 * calls and guarded by its mutex, which is released before each network request.
 */
#include "till/enrolment.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "db/device_changes.hpp"
#include "records/secure.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "secrets/machine_bound_store.hpp"
#include "sync/api_client.hpp"
#include "sync/sync_pass.hpp"
#include "till/readers.hpp"
#include "till/start.hpp"

namespace till {
namespace {

// Added on each "slow_down" answer: an interval of 5 seconds becomes 10, then 15.
constexpr std::uint64_t kSlowDownSeconds = 5;

errors::PosError converted(api::ApiError error) { return errors::PosError::from_api_error(std::move(error)); }

// Answers 64 lowercase hex digits, two for each byte with the high half first: byte 0x3a gives
// "3a".
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0f]);
  }
  return hex;
}

std::expected<api::ApiClient, errors::PosError> client_for(const Till& till, std::string_view base_url) {
  auto client = api::ApiClient::make(base_url, user_agent(till.config));
  if (!client) return std::unexpected(converted(std::move(client.error())));
  return std::move(*client);
}

// True when this call removed the entry; false when another poll of the code already had.
std::expected<bool, errors::PosError> forget(Till& till, const std::string& device_code) {
  auto lock = till.enrolments.mutex.lock();
  if (!lock) return std::unexpected(lock_poisoned_error());
  // The erase happens under the lock, so of several polls that end the same code exactly one sees
  // true. poll_enrolment relies on this to install once.
  return till.enrolments.value.erase(device_code) > 0;
}

// Raises the entry's interval after a "slow_down" and answers the raised interval.
std::expected<std::uint64_t, errors::PosError> slow_down(Till& till, const std::string& device_code,
                                                         std::uint64_t seen_interval) {
  auto lock = till.enrolments.mutex.lock();
  if (!lock) return std::unexpected(lock_poisoned_error());
  const auto found = till.enrolments.value.find(device_code);
  // Another poll ended the code in the meantime. The caller still gets a raised interval, but no
  // entry is created again for it.
  if (found == till.enrolments.value.end()) return seen_interval + kSlowDownSeconds;
  // Adds to the stored interval and not to the one the caller saw, so two polls slowed down
  // together both count.
  found->second.interval_seconds += kSlowDownSeconds;
  return found->second.interval_seconds;
}

// Step after the installation: the device record as the back office sent it, with its settings, hub role,
// LAN secret and wipe request.
std::expected<void, errors::PosError> apply_device_record(Till& till, const api::DeviceEntity& record) {
  // Needs the device that install_enrolled_device has just set up, so it cannot run before it.
  auto device = till.opened();
  if (!device) return std::unexpected(std::move(device.error()));
  nlohmann::json value;
  try {
    // The conversion may throw a JSON exception; it is turned into an error value here because
    // callers expect no exceptions.
    value = engine::detail::device_value(record);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error(json::Error{e.what()}));
  }
  // The result is held back and not returned at once, so that the secret below is wiped after a
  // failed write as well.
  auto applied = (*device)->database().write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    auto done = repo::changes::apply_own_device(conn, value, 0);
    if (!done) return std::unexpected(errors::PosError::from_db_error(std::move(done.error())));
    return {};
  });
  // The copy carries the branch's LAN secret.
  if (auto it = value.find("branch_lan_secret"); it != value.end() && it->is_string()) {
    // Taken by reference, so the wipe hits the text inside value and not a fresh copy of it.
    auto& secret = it->get_ref<std::string&>();
    secure::wipe(secret.data(), secret.size());
  }
  return applied;
}

}  // namespace

// An installed device blocks a new enrolment; a failure to look it up is passed on and not taken
// for "no device".
std::expected<void, errors::PosError> refuse_enrolment(Till& till) {
  VORLEK_TRY(const auto device, till.installed());
  if (device) return std::unexpected(errors::PosError{errors::kinds::AlreadyEnrolled{}});
  return {};
}

errors::PosError json_error(const json::Error& error) {
  return errors::PosError::from_db_error(db::DbError::json(error.message));
}

api::EnrolmentRequest enrolment_request(const HostConfig& config, const std::optional<std::string>& machine_id) {
  api::EnrolmentRequest request;
  request.kind = config.is_hub ? "hub" : "till";
  request.platform = config.platform;
  if (!config.os_version.empty()) request.os_version = config.os_version;  // cut to 60 characters when sent
  request.app_version = config.app_version;
  // The machine id itself is not put in the request, just its hash. Without an id the field stays
  // unset.
  if (machine_id) request.hardware_id_hash = sha256_hex(*machine_id);
  return request;
}

EnrolledDevice enrolled_device(const api::DeviceToken& token, std::string api_base_url) {
  const api::DeviceEntity& record = token.device;
  EnrolledDevice device;
  device.token_expires_at = token.expires_at_ms;
  device.device_uuid = record.uuid;
  device.device_code = record.code;
  device.device_name = record.name;
  device.branch_uuid = record.branch_uuid;
  device.receipt_prefix = record.receipt_prefix;
  device.api_base_url = std::move(api_base_url);
  device.access_token = token.access_token;
  const std::optional<std::int64_t> counter =
      readers::first_receipt_counter(record.next_receipt_counter, record.settings.value_or(nlohmann::json()));
  // A missing counter, or one below 2, starts at 1; a device that returns with counter 57 goes on
  // from 57, so its receipt numbers continue.
  device.first_receipt_counter = counter && *counter >= 2 ? *counter : 1;
  return device;
}

std::expected<EnrolmentCode, errors::PosError> begin_enrolment(Till& till, std::string_view api_base_url) {
  VORLEK_TRY_VOID(refuse_enrolment(till));
  auto client = client_for(till, api_base_url);
  if (!client) return std::unexpected(std::move(client.error()));
  // A machine id that cannot be read does not stop the enrolment; the request then goes out
  // without the hash.
  auto machine_id = file_store::read_machine_id();
  const auto request =
      enrolment_request(till.config, machine_id ? std::optional<std::string>(std::move(*machine_id)) : std::nullopt);
  auto start = api::begin_enrolment(*client, request);
  if (!start) return std::unexpected(converted(std::move(start.error())));

  EnrolmentCode code;
  code.user_code = std::move(start->user_code);
  code.verification_uri = std::move(start->verification_uri);
  code.verification_uri_complete = std::move(start->verification_uri_complete);
  // The back office gives a duration in seconds, kept here as a point on this computer's clock in
  // milliseconds: 600 becomes now + 600000.
  code.expires_at = time_util::now_ms() + static_cast<std::int64_t>(start->expires_in) * 1000;
  code.interval_seconds = start->interval;
  code.device_code = std::move(start->device_code);
  {
    auto lock = till.enrolments.mutex.lock();
    if (!lock) return std::unexpected(lock_poisoned_error());
    // Stored before the code is handed out, so the first poll finds it. The entry remembers the
    // address, which later polls take from here.
    till.enrolments.value.insert_or_assign(
        code.device_code, PendingEnrolment{std::string(api_base_url), code.expires_at, code.interval_seconds});
  }
  return code;
}

std::expected<EnrolmentPoll, errors::PosError> poll_enrolment(Till& till, const EnrolmentCode& code) {
  PendingEnrolment entry;
  {
    auto lock = till.enrolments.mutex.lock();
    if (!lock) return std::unexpected(lock_poisoned_error());
    const auto found = till.enrolments.value.find(code.device_code);
    if (found == till.enrolments.value.end())
      return std::unexpected(errors::PosError{errors::kinds::EnrolmentUnknown{}});
    // Copied so that the lock can be let go before the request; the entry may change or vanish
    // meanwhile, which slow_down and forget allow for.
    entry = found->second;
  }
  // Decided locally without asking the back office. A poll at exactly expires_at still goes out.
  if (time_util::now_ms() > entry.expires_at) {
    if (auto gone = forget(till, code.device_code); !gone) return std::unexpected(std::move(gone.error()));
    return EnrolmentPoll{EnrolmentPoll::Expired{}};
  }
  auto client = client_for(till, entry.api_base_url);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = api::poll_enrolment(*client, code.device_code);
  // Any other failure keeps the entry, so the same code can be polled again.
  if (!answer) return std::unexpected(converted(std::move(answer.error())));

  auto& outcome = answer->outcome;
  if (std::holds_alternative<api::EnrolmentPoll::Pending>(outcome))
    return EnrolmentPoll{EnrolmentPoll::Pending{entry.interval_seconds}};
  if (std::holds_alternative<api::EnrolmentPoll::SlowDown>(outcome)) {
    auto raised = slow_down(till, code.device_code, entry.interval_seconds);
    if (!raised) return std::unexpected(std::move(raised.error()));
    return EnrolmentPoll{EnrolmentPoll::Pending{*raised}};
  }
  // Denied, expired and approved all end the code, so the entry goes before any of them is
  // answered. If the installation then fails, polling this code again answers EnrolmentUnknown and
  // a new code is needed.
  auto gone = forget(till, code.device_code);
  if (!gone) return std::unexpected(std::move(gone.error()));
  if (std::holds_alternative<api::EnrolmentPoll::Denied>(outcome)) return EnrolmentPoll{EnrolmentPoll::Denied{}};
  if (std::holds_alternative<api::EnrolmentPoll::Expired>(outcome)) return EnrolmentPoll{EnrolmentPoll::Expired{}};
  // Two polls of one code may both be approved; only the one that ended the code sets the device up.
  if (!*gone) return std::unexpected(errors::PosError{errors::kinds::EnrolmentUnknown{}});

  // Denied and expired have returned above and pending and slow-down earlier still, so the token
  // is the outcome left.
  const api::DeviceToken& token = std::get<api::EnrolmentPoll::Token>(outcome).token;
  if (auto installed = install_enrolled_device(till, enrolled_device(token, entry.api_base_url)); !installed)
    return std::unexpected(std::move(installed.error()));
  // The token has already been saved with the installation; this adds the settings that came with
  // it, and a failure here is reported without undoing the installation.
  if (auto applied = apply_device_record(till, token.device); !applied)
    return std::unexpected(std::move(applied.error()));
  return EnrolmentPoll{
      EnrolmentPoll::Approved{token.device.uuid, token.device.name, token.device.receipt_prefix}};
}

}  // namespace till
