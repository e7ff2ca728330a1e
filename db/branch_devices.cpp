/*
 * Answers which device runs the store hub and which certificate it shows, from the JSON payloads
 * kept with the device rows, and keeps the list of tills that called. The searches walk
 * non-revoked rows newest first and stop at the first that fits. A payload that cannot be read
 * counts as empty, so one bad record does not fail a search. The fingerprint lookup asks for the
 * store hub first when no device is named, and otherwise scans the rows itself.
 */
#include "db/branch_devices.hpp"

#include <utility>

#include "db/rows.hpp"
#include "records/bounded_json.hpp"
#include "records/utf8_text.hpp"

namespace repo::branch_devices {

namespace {

// A higher updated_seq means newer. Rows with the same updated_seq come in no fixed order.
constexpr std::string_view kNewestFirst =
    "SELECT uuid, kind, payload FROM branch_devices WHERE is_revoked = 0 ORDER BY updated_seq DESC";
constexpr std::string_view kPayloadsNewestFirst =
    "SELECT uuid, payload FROM branch_devices WHERE is_revoked = 0 ORDER BY updated_seq DESC";

// A missing, empty or unreadable payload is an empty object: it holds none of the keys.
nlohmann::json parse_payload(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nlohmann::json::object();
  auto value = json::parse_value(*text);
  if (!value) return nlohmann::json::object();
  return std::move(*value);
}

// The pointer leads into payload and is valid only while that object lives unchanged. A payload
// that is an array or a plain value gives nullptr, just like a missing key.
const nlohmann::json* member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// Trimming only decides whether there is an address at all: blank text counts as none, while any
// other text is returned with its spaces.
std::optional<std::string> hub_address(const nlohmann::json& payload) {
  const auto* value = member(payload, "hub_address");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (utf8::trim(text).empty()) return std::nullopt;
  return text;
}

// Capitals are not accepted, so the text has to be lower-cased before it is tested.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::expected<std::optional<BranchDevice>, db::DbError> get(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(
      conn, "SELECT uuid, name, code, kind, branch_uuid, is_revoked FROM branch_devices WHERE uuid = ?1",
      [](const db::Statement& s) -> std::expected<BranchDevice, db::DbError> {
        auto row = db::read_row<std::string, std::string, std::string, std::string, std::string, std::int64_t>(s);
        if (!row) return std::unexpected(row.error());
        auto& [id, name, code, kind, branch, revoked] = *row;
        // Filled by position from five texts in a row, so the order of the SELECT, the bindings
        // and the struct fields must stay the same.
        return BranchDevice{std::move(id), std::move(name), std::move(code),
                            std::move(kind), std::move(branch), revoked != 0};
      },
      uuid);
}

std::expected<std::vector<std::string>, db::DbError> active_in_branch(db::Connection& conn,
                                                                      std::string_view branch_uuid) {
  auto stmt = conn.prepare("SELECT uuid FROM branch_devices WHERE branch_uuid = ?1 AND is_revoked = 0");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(branch_uuid); !bound) return std::unexpected(bound.error());
  return db::rows::read_texts(*stmt);
}

// A key whose value is not text or not a full fingerprint does not end the search; the next key is
// tried. Colons are dropped wherever they stand: 32 pairs joined by 31 colons are 95 characters
// and leave 64 digits, while "AB:CD" leaves only "abcd" and is passed over.
std::optional<std::string> payload_fingerprint(const nlohmann::json& payload) {
  for (const char* key : {"tls_fingerprint", "hub_tls_fingerprint", "certificate_fingerprint"}) {
    const auto* value = member(payload, key);
    if (value == nullptr || !value->is_string()) continue;
    std::string digits;
    for (char c : utf8::trim(value->get_ref<const std::string&>())) {
      if (c == ':') continue;
      digits += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    bool hex = digits.size() == 64;
    for (char c : digits) hex = hex && is_hex_digit(c);
    if (hex) return digits;
  }
  return std::nullopt;
}

// A device that says it runs the hub beats a newer one that is merely of kind "hub". If the newest
// row has kind "hub" without the flag and the third row has the flag, the third is returned. That
// is why the loop goes on after finding a fallback and gives it back only when the rows run out.
std::expected<std::optional<StoreHubDevice>, db::DbError> find_store_hub(db::Connection& conn) {
  auto stmt = conn.prepare(kNewestFirst);
  if (!stmt) return std::unexpected(stmt.error());
  std::optional<StoreHubDevice> fallback;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return fallback;
    auto row = db::read_row<std::string, std::string, std::optional<std::string>>(*stmt);
    if (!row) return std::unexpected(row.error());
    auto& [uuid, kind, text] = *row;
    const nlohmann::json payload = parse_payload(text);
    StoreHubDevice device{std::move(uuid), hub_address(payload), payload_fingerprint(payload)};
    const auto* runs = member(payload, "runs_store_hub");
    // Only a JSON true counts; the number 1 or the text "true" does not. The type is tested first
    // because get<bool> throws on other types.
    if (runs != nullptr && runs->is_boolean() && runs->get<bool>()) return device;
    // The first match is kept, which is the newest one given the query's order.
    if (kind == "hub" && !fallback) fallback = std::move(device);
  }
}

std::expected<std::optional<std::string>, db::DbError> hub_fingerprint(db::Connection& conn,
                                                                       const std::optional<std::string>& device_uuid) {
  if (!device_uuid) {
    auto hub = find_store_hub(conn);
    if (!hub) return std::unexpected(hub.error());
    // Once a store hub is known its answer is final, even when it has no fingerprint; certificates
    // of other devices are not used in its place. The scan below runs without a device only if no
    // hub was found.
    if (*hub) return (*hub)->tls_fingerprint;
  }
  auto stmt = conn.prepare(kPayloadsNewestFirst);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<std::string>{};
    auto row = db::read_row<std::string, std::optional<std::string>>(*stmt);
    if (!row) return std::unexpected(row.error());
    auto& [uuid, text] = *row;
    // A device that is unknown, revoked or without a usable fingerprint matches nothing, so the
    // loop runs to the end and answers none.
    if (device_uuid && uuid != *device_uuid) continue;
    if (auto found = payload_fingerprint(parse_payload(text))) return found;
  }
}

// The first call of a till sets both times to now. Later calls leave first_seen_at alone because
// the update does not name it, and COALESCE falls back to the stored address or version when the
// new one is NULL. last_seen_at takes now as given, even if it is earlier than the stored time.
std::expected<void, db::DbError> note_seen(db::Connection& conn, std::string_view device_uuid,
                                           const std::optional<std::string>& address,
                                           const std::optional<std::string>& app_version, std::int64_t now) {
  auto done = conn.execute(
      "INSERT INTO hub_seen_devices (device_uuid, address, app_version, first_seen_at, last_seen_at) "
      "VALUES (?1, ?2, ?3, ?4, ?4) "
      "ON CONFLICT (device_uuid) DO UPDATE SET last_seen_at = excluded.last_seen_at, "
      "address = COALESCE(excluded.address, address), "
      "app_version = COALESCE(excluded.app_version, app_version)",
      device_uuid, address, app_version, now);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<std::vector<SeenDevice>, db::DbError> list_seen(db::Connection& conn, std::int64_t since) {
  // The LEFT JOIN keeps tills that have no row in branch_devices; they are listed with no name or
  // code. Revoked devices are listed too, since is_revoked is not looked at.
  auto stmt = conn.prepare(
      "SELECT s.device_uuid, d.name, d.code, s.address, s.app_version, s.first_seen_at, s.last_seen_at "
      "FROM hub_seen_devices s LEFT JOIN branch_devices d ON d.uuid = s.device_uuid "
      "WHERE s.last_seen_at >= ?1 ORDER BY s.last_seen_at DESC");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(since); !bound) return std::unexpected(bound.error());
  auto rows = db::collect_rows<std::string, std::optional<std::string>, std::optional<std::string>,
                               std::optional<std::string>, std::optional<std::string>, std::int64_t, std::int64_t>(
      *stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<SeenDevice> seen;
  seen.reserve(rows->size());
  for (auto& [uuid, name, code, address, version, first, last] : *rows)
    seen.push_back(SeenDevice{std::move(uuid), std::move(name), std::move(code), std::move(address),
                              std::move(version), first, last});
  return seen;
}

}  // namespace repo::branch_devices
