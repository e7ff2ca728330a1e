/*
 * Derives the uuids of package lines from the package line and the bill, so the same pair gives
 * the same uuid on every call and nothing has to be stored to recognise them. The text helpers
 * turn a uuid into sixteen bytes, name_based hashes those bytes with a name, and uuid_text writes
 * the result. The database functions start from the bill's reservation link, follow it to the
 * reservation and its package, and derive one uuid per package line.
 */
#include "restaurant/package_lines.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

#include "core/db_errors.hpp"
#include "db/reservations.hpp"
#include "db/tab_reservations.hpp"
#include "records/try.hpp"

namespace reservation_ops {

namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

// 6ba7b812-9dad-11d1-80b4-00c04fd430c8
constexpr UuidBytes kOidNamespace = {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                     0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly 32 hex digits. Each pair makes one byte: "6b" gives 6 * 16 + 11 = 107.
std::optional<UuidBytes> hex_bytes(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  UuidBytes bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

// Only `text` is folded to lower case, so `prefix` must be passed in lower case.
bool ieq_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// Takes off one wrapper at most, then needs 32 digits or the 36-character form. An empty result
// makes package_line_uuid fall back to the OID namespace.
std::optional<UuidBytes> parse_uuid(std::string_view text) {
  if (ieq_prefix(text, "urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() == 32) return hex_bytes(text);
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // A missing hyphen and a misplaced one both fail this comparison.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(text[i]);
  }
  return hex_bytes(digits);
}

std::string uuid_text(const UuidBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // At two characters per byte these hyphens land at text positions 8, 13, 18 and 23, where
    // parse_uuid expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

UuidBytes name_based(const UuidBytes& name_space, std::string_view name) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // SHA-1 over a few bytes fails only when memory runs out; the digest then stays zero.
  if (context != nullptr) {
    if (EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
        EVP_DigestUpdate(context, name_space.data(), name_space.size()) == 1 &&
        EVP_DigestUpdate(context, name.data(), name.size()) == 1) {
      EVP_DigestFinal_ex(context, digest.data(), &length);
    }
    EVP_MD_CTX_free(context);
  }
  UuidBytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = digest[i];
  // The high half of byte 6 becomes the version, 5, and the top two bits of byte 8 become the
  // variant, binary 10: a digest byte 0xff turns into 0x5f and 0xbf respectively.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x50);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return bytes;
}

}  // namespace

std::string package_line_uuid(std::string_view package_line, std::string_view sale_uuid) {
  // The namespace is the parsed bytes, so upper case, braces or absent hyphens in `package_line`
  // do not alter the result. `sale_uuid` is hashed as the text it is, so another spelling of it
  // gives another uuid.
  if (const auto name_space = parse_uuid(package_line)) return uuid_text(name_based(*name_space, sale_uuid));
  std::string name(package_line);
  name += ':';
  name += sale_uuid;
  return uuid_text(name_based(kOidNamespace, name));
}

std::expected<std::vector<std::string>, errors::PosError> package_line_uuids(db::Connection& conn,
                                                                             std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, sale_uuid), errors::from_db);
  return package_line_uuids(conn, link);
}

// Takes a link that has been read already, so tab_package reads it once for both the birthday line
// and the package.
std::expected<std::vector<std::string>, errors::PosError> package_line_uuids(
    db::Connection& conn, const repo::reservations::TabReservation& link) {
  std::vector<std::string> uuids;
  if (!link.reservation_uuid) return uuids;
  VORLEK_TRY_AS(const auto reservation, repo::reservations::reservation(conn, *link.reservation_uuid),
                errors::from_db);
  if (!reservation || !reservation->package) return uuids;
  for (const PackageLine& line : reservation->package->lines) {
    uuids.push_back(package_line_uuid(line.uuid, link.sale_uuid));
  }
  return uuids;
}

std::expected<std::vector<std::string>, errors::PosError> tab_package(db::Connection& conn,
                                                                      std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, sale_uuid), errors::from_db);
  std::vector<std::string> fixed;
  if (link.birthday_free_line_uuid) fixed.push_back(*link.birthday_free_line_uuid);
  VORLEK_TRY(std::vector<std::string> package, package_line_uuids(conn, link));
  fixed.insert(fixed.end(), std::make_move_iterator(package.begin()), std::make_move_iterator(package.end()));
  return fixed;
}

}  // namespace reservation_ops
