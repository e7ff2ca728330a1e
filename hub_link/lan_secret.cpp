/*
 * Takes a LAN secret out of the settings and brings the device's secrets record in line with it. A
 * database connection yields a decoded candidate, and the loaded record is compared with it and
 * saved only on a change. lan_secret does both, while adopt_lan_secret starts from a candidate its
 * caller has read. An unusable candidate is an empty result and not an error, so it leaves the
 * record alone.
 */
#include "hub_link/lan_secret.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "core/db_errors.hpp"
#include "db/settings_repo.hpp"
#include "records/base64.hpp"
#include "records/try.hpp"

namespace hub_link {

namespace {

using errors::PosError;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Moves a JSON string's text into a wiping buffer and wipes the JSON's copy.
std::optional<secure::String> take_text(nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto& text = value->get_ref<std::string&>();
  secure::String out(text.begin(), text.end());
  // The copy above has to be complete before this wipe, because the text is a reference into the
  // JSON value itself.
  secure::wipe(text);
  return out;
}

std::expected<std::optional<secure::String>, PosError> read_candidate(db::Connection& conn) {
  VORLEK_TRY_AS(auto own, repo::settings::get(conn, "branch_lan_secret"), errors::from_db);
  VORLEK_TRY_AS(auto device_settings, repo::settings::get(conn, "device_settings"), errors::from_db);
  std::optional<secure::String> first = own ? take_text(&*own) : std::nullopt;
  std::optional<secure::String> second;
  if (device_settings && device_settings->is_object()) {
    auto member = device_settings->find("branch_lan_secret");
    // Taken even when the first setting wins, so that this text is wiped from the JSON too.
    if (member != device_settings->end()) second = take_text(&*member);
  }
  // Being a text decides here, not decoding: a first setting of "abc" is chosen over the second
  // one, and the candidate then comes out as none.
  return first ? std::move(first) : std::move(second);
}

}  // namespace

std::optional<secure::Bytes> decode_base64(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return base64::decode_canonical(text);
}

std::expected<std::optional<secure::Bytes>, PosError> lan_secret_candidate(db::Connection& conn) {
  VORLEK_TRY(const auto text, read_candidate(conn));
  if (!text) return std::nullopt;
  auto decoded = decode_base64(*text);
  if (!decoded || decoded->size() < SHORTEST_LAN_SECRET) return std::nullopt;
  return decoded;
}

namespace {

std::expected<secrets::DeviceSecrets, PosError> load_record(till::OpenTill& device) {
  if (!device.secrets) return std::unexpected(PosError(errors::kinds::MustSetUpAgain{"no saved secrets"}));
  VORLEK_TRY_AS(auto record, device.secrets->load(), PosError::from_secrets_error);
  if (!record) return std::unexpected(PosError(errors::kinds::MustSetUpAgain{"no saved secrets"}));
  return std::move(*record);
}

std::expected<std::optional<secure::Bytes>, PosError> adopt(till::OpenTill& device, secrets::DeviceSecrets& record,
                                                            const std::optional<secure::Bytes>& candidate) {
  // Without a candidate the stored secret stands, which may itself be none. An equal candidate
  // skips the save, so repeated calls do not rewrite the record.
  if (candidate && record.lan_secret != candidate) {
    record.lan_secret = candidate;
    // A failed save returns here, so a new secret is not handed out before it is stored.
    VORLEK_TRY_VOID_AS(device.secrets->save(record), PosError::from_secrets_error);
  }
  return std::move(record.lan_secret);
}

}  // namespace

std::expected<std::optional<secure::Bytes>, PosError> adopt_lan_secret(till::OpenTill& device,
                                                                       const std::optional<secure::Bytes>& candidate) {
  VORLEK_TRY(auto record, load_record(device));
  return adopt(device, record, candidate);
}

std::expected<std::optional<secure::Bytes>, PosError> lan_secret(till::OpenTill& device) {
  VORLEK_TRY(auto record, load_record(device));
  VORLEK_TRY(const auto candidate, device.db.read(lan_secret_candidate));
  return adopt(device, record, candidate);
}

}  // namespace hub_link
