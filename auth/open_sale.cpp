/*
 * Keeps one cart as JSON text under a single local setting, so each save replaces the one before.
 * Saving needs a ready till and a valid session, and builds and measures the text before the write
 * begins. Reading needs only an opened till, clearing a ready one, and neither asks for a session.
 */
#include "auth/open_sale.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "auth/sessions.hpp"
#include "db/error.hpp"
#include "db/local_settings.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace screen_ops {
namespace {

// Save, read and clear must share this key; a sale kept under another one would no longer be
// found.
constexpr std::string_view kOpenSaleKey = "sale.open";

// The open sale's JSON text, members in their order. A text that is not UTF-8 cannot be written.
std::expected<std::string, errors::PosError> open_sale_json_text(const OpenSale& open) {
  // dump() throws on text that is not UTF-8; the catch turns that into a database error, so no
  // exception leaves here.
  try {
    std::string out = "{\"staff_uuid\":";
    // dump() adds the quotes and escapes, giving for example
    // {"staff_uuid":"a1","saved_at":5,"sale":{}}.
    out += json::Value(open.staff_uuid).dump();
    out += ",\"saved_at\":";
    out += std::to_string(open.saved_at);
    out += ",\"sale\":";
    out += open.sale.dump();
    out += '}';
    return out;
  } catch (const json::Value::exception& e) {
    return std::unexpected(errors::PosError::from_db_error(db::DbError::json(e.what())));
  }
}

// Only an object, with white space around it, reads as an open sale.
std::optional<OpenSale> read_kept_open_sale(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return std::nullopt;
  // Text that does not parse counts as nothing kept, not as an error, so a damaged setting cannot
  // make open_sale fail.
  auto read = json::from_text<OpenSale>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

std::expected<void, errors::PosError> save_open_sale(till::Till& till, const auth::Session& session,
                                                     const json::Value& sale) {
  return save_open_sale_at(till, session, sale, time_util::now_ms());
}

std::expected<void, errors::PosError> save_open_sale_at(till::Till& till, const auth::Session& session,
                                                        const json::Value& sale, std::int64_t saved_at) {
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY(auto own, auth_ops::require_session(till, device->db, session));
  // The staff member is taken from the session that require_session returns, not from the one
  // passed in.
  VORLEK_TRY(auto text, open_sale_json_text(OpenSale{own.staff_uuid, saved_at, sale}));
  // The limit counts the bytes of the whole text, wrapper included: 262144 pass, 262145 do not.
  // Refusing before the write leaves the earlier sale in place.
  if (text.size() > kOpenSaleMaxBytes) return std::unexpected(errors::PosError{errors::kinds::OpenSaleTooLarge{}});
  return device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kOpenSaleKey, text, saved_at), errors::PosError::from_db_error);
    return {};
  });
}

std::expected<std::optional<OpenSale>, errors::PosError> open_sale(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::optional<OpenSale>, errors::PosError> {
    VORLEK_TRY_AS(auto stored, repo::local_settings::get(conn, kOpenSaleKey), errors::PosError::from_db_error);
    if (!stored) return std::nullopt;
    return read_kept_open_sale(*stored);
  });
}

std::expected<void, errors::PosError> clear_open_sale(till::Till& till) {
  VORLEK_TRY(auto device, till.opened_ready());
  return device->db.write([](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_VOID_AS(repo::local_settings::remove(conn, kOpenSaleKey), errors::PosError::from_db_error);
    return {};
  });
}

}  // namespace screen_ops
