#include "db/second_reading.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "db/failed_calls.hpp"
#include "db/failed_opens.hpp"
#include "platform/crypto.hpp"
#include "records/secure.hpp"
#include "records/try.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

// The file layer of every other connection to a live store: the judge shares the process's lock and log index.
constexpr const char* kLiveFiles = kStoreFiles;

// "file://" + the absolute path, every byte but letters, digits and "-._~/" percent-encoded.
std::expected<std::string, DbError> file_uri(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(DbError::io(platform::IoError::from_code(ec)));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : absolute.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xf]);
    }
  }
  return uri;
}

// A connection that only reads, not keyed yet. A copy is opened "immutable": no lock is taken and no journal or
// log beside it is read, so the file alone is judged. The live store is opened as its readers are, and leaves the
// log as it is when it is the last to close.
std::expected<Connection, DbError> open_for_reading(const fs::path& path, Reading how) {
  std::string name = path.string();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  const char* files = kLiveFiles;
  if (how == Reading::copy) {
    VORLEK_TRY(const std::string uri, file_uri(path));
    name = uri + "?immutable=1";
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    files = nullptr;
  }
  keep_failed_opens();
  keep_failed_calls();
  before_engine_call();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, files);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    DbError failed = sqlite_error(raw, rc);
    if (auto* engine = std::get_if<dberr::Sqlite>(&failed.value); engine != nullptr && engine->file.empty())
      engine->file = path.string();
    return std::unexpected(std::move(failed));
  }
  if (how == Reading::copy) return conn;
  // A connection the engine could open only for reading would not share the process's lock.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    const auto refused = take_failed_open();
    return std::unexpected(DbError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file for writing",
                                           refused ? refused->error : 0, path.string()));
  }
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  VORLEK_TRY_VOID(conn.execute_batch("PRAGMA query_only = 1; PRAGMA busy_timeout = 5000;"));
  return conn;
}

std::expected<std::string, DbError> setting(Connection& conn, std::string_view sql) {
  VORLEK_TRY(auto stmt, conn.prepare(sql));
  VORLEK_TRY(const bool row, stmt.step());
  if (!row) return std::unexpected(DbError::access("no row from: " + std::string(sql)));
  return stmt.text(0);
}

std::expected<std::int64_t, DbError> number(Connection& conn, std::string_view sql) {
  VORLEK_TRY(const std::string text, setting(conn, sql));
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(DbError::access(std::string(sql) + " answered " + text));
  return value;
}

// How SQLCipher lays out and signs the pages of a file keyed on `conn`: each page ends in its IV and the HMAC of
// what precedes it with the page number (little-endian) after it; the first page starts with the file's salt,
// which the HMAC key is derived from.
struct PageLayout {
  std::int64_t page_size = 0;
  std::int64_t reserve = 0;    // the IV and the HMAC, rounded up to the cipher's block
  std::int64_t iv = 16;        // AES-256-CBC
  std::string digest;          // of the HMAC and of its key's derivation
  std::int64_t key_rounds = 0;
  std::uint8_t salt_mask = 0;  // what the file's salt is XORed with to derive the HMAC key
};

std::expected<std::string, DbError> digest_of(const std::string& algorithm, std::string_view prefix) {
  for (const char* digest : {"SHA512", "SHA256", "SHA1"})
    if (algorithm == std::string(prefix) + digest) return std::string(digest);
  return std::unexpected(DbError::access("pages signed with " + algorithm + " cannot be verified"));
}

std::expected<PageLayout, DbError> page_layout(Connection& conn) {
  PageLayout layout;
  VORLEK_TRY(layout.page_size, number(conn, "PRAGMA cipher_page_size"));
  VORLEK_TRY(const std::int64_t signed_pages, number(conn, "PRAGMA cipher_use_hmac"));
  VORLEK_TRY(const std::int64_t plaintext_header, number(conn, "PRAGMA cipher_plaintext_header_size"));
  VORLEK_TRY(const std::string page_number, setting(conn, "PRAGMA cipher_hmac_pgno"));
  if (signed_pages != 1 || plaintext_header != 0 || page_number != "le")
    return std::unexpected(DbError::access("the file's pages are not signed as this till signs them"));
  VORLEK_TRY(const std::string hmac, setting(conn, "PRAGMA cipher_hmac_algorithm"));
  VORLEK_TRY(layout.digest, digest_of(hmac, "HMAC_"));
  VORLEK_TRY(const std::string kdf, setting(conn, "PRAGMA cipher_kdf_algorithm"));
  VORLEK_TRY(const std::string kdf_digest, digest_of(kdf, "PBKDF2_HMAC_"));
  if (kdf_digest != layout.digest)
    return std::unexpected(DbError::access("the file's pages are not signed as this till signs them"));
  VORLEK_TRY(layout.key_rounds, number(conn, "PRAGMA fast_kdf_iter"));
  VORLEK_TRY(const std::string mask, setting(conn, "PRAGMA cipher_hmac_salt_mask"));
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(mask.data(), mask.data() + mask.size(), value, 16);
  if (ec != std::errc() || value > 0xff) return std::unexpected(DbError::access("hmac salt mask " + mask));
  layout.salt_mask = static_cast<std::uint8_t>(value);
  int reserve = -1;
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) != SQLITE_OK || reserve <= 0)
    return std::unexpected(DbError::access("the pages' reserved bytes are not known"));
  layout.reserve = reserve;
  if (layout.page_size <= layout.reserve || layout.key_rounds <= 0)
    return std::unexpected(DbError::access("the file's page layout is not known"));
  return layout;
}

// The file a connection reads, under the engine's own file layer (and so under every layer over it).
struct RawFile {
  sqlite3_file* file = nullptr;

  std::expected<std::int64_t, DbError> size(Connection& conn) const {
    sqlite3_int64 bytes = 0;
    before_engine_call();
    if (const int rc = file->pMethods->xFileSize(file, &bytes); rc != SQLITE_OK)
      return std::unexpected(sqlite_error(conn.raw(), rc));
    return bytes;
  }
  // SQLITE_OK, or how the read failed; the call's system error is failed_call()'s.
  int read(std::span<std::uint8_t> into, std::int64_t at) const {
    before_engine_call();
    return file->pMethods->xRead(file, into.data(), static_cast<int>(into.size()), at);
  }
};

std::expected<RawFile, DbError> raw_file(Connection& conn) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr)
    return std::unexpected(DbError::access("the file is not open"));
  return RawFile{file};
}

constexpr std::size_t kSaltSize = 16;

// A page read that failed: the system's error when the call had one, else fewer bytes than asked.
DbError unread_page(std::size_t bytes, std::int64_t page, std::int64_t at, const fs::path& path) {
  const std::string text = "error reading " + std::to_string(bytes) + " bytes from file page " +
                           std::to_string(page) + " at offset " + std::to_string(at);
  if (const auto failed = failed_call(); failed && failed->error != 0)
    return DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_READ, "disk I/O error: " + text, failed->error,
                           failed->path.empty() ? path.string() : failed->path);
  return DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_SHORT_READ,
                         "disk I/O error: a read inside the file gave fewer bytes than asked (" + text + ")", 0,
                         path.string());
}

// Every whole page of the file read as it lies and verified against the key, one at a time, keeping only the first
// that does not verify and a count: SQLCipher's own page check keeps a row for each such page, which for a key that
// opens nothing is every page of the file. A page that does not verify and one that could not be hashed for want
// of memory differ here (the engine's own reads of pages answer both alike). A read that failed, or gave fewer
// bytes than the file holds, judges nothing. None when every page verifies.
std::expected<std::optional<Finding>, DbError> verify_pages(Connection& conn, const fs::path& path, DatabaseKey key) {
  VORLEK_TRY(const PageLayout layout, page_layout(conn));
  VORLEK_TRY(const RawFile file, raw_file(conn));
  VORLEK_TRY(const std::int64_t size, file.size(conn));
  const std::int64_t pages = size / layout.page_size;
  // The page holding the lock byte is never written.
  constexpr std::int64_t kLockByte = 0x40000000;
  const std::int64_t lock_page = kLockByte / layout.page_size + 1;
  if (pages == 0 && size % layout.page_size == 0) return std::nullopt;
  std::optional<platform::crypto::Hmac> hmac;
  if (pages > 0) {
    std::array<std::uint8_t, kSaltSize> salt{};
    if (file.read(salt, 0) != SQLITE_OK) return std::unexpected(unread_page(kSaltSize, 1, 0, path));
    for (auto& byte : salt) byte ^= layout.salt_mask;
    auto signing = platform::crypto::pbkdf2_hmac(layout.digest, key, salt, static_cast<unsigned>(layout.key_rounds),
                                                 key.size());
    auto made = signing ? platform::crypto::Hmac::make(layout.digest, *signing)
                        : std::expected<platform::crypto::Hmac, platform::crypto::CryptoError>(
                              std::unexpected(std::move(signing.error())));
    if (!made)
      return std::unexpected(
          DbError::sqlite(SQLITE_NOMEM, SQLITE_NOMEM, "out of memory: unable to derive keys", 0, path.string()));
    hmac.emplace(std::move(*made));
  }
  std::vector<std::uint8_t> page(static_cast<std::size_t>(layout.page_size));
  std::array<std::uint8_t, 64> code{};
  std::string first;
  std::int64_t unverified = 0;
  std::int64_t checked = 0;
  for (std::int64_t number = 1; number <= pages; ++number) {
    if (number == lock_page) continue;
    // The first page begins with the salt, outside what is signed.
    const std::int64_t skip = number == 1 ? static_cast<std::int64_t>(kSaltSize) : 0;
    const std::int64_t at = (number - 1) * layout.page_size + skip;
    const std::span<std::uint8_t> bytes(page.data(), page.size() - static_cast<std::size_t>(skip));
    if (const int rc = file.read(bytes, at); rc != SQLITE_OK) {
      if ((rc & 0xff) != SQLITE_IOERR) return std::unexpected(sqlite_error(conn.raw(), rc));
      return std::unexpected(unread_page(bytes.size(), number, at, path));
    }
    const std::size_t signed_bytes = static_cast<std::size_t>(layout.page_size - layout.reserve + layout.iv - skip);
    std::array<std::uint8_t, 4> little_endian{};
    for (std::size_t i = 0; i < little_endian.size(); ++i)
      little_endian[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(number) >> (8 * i));
    if (!hmac->code(std::span(page).first(signed_bytes), little_endian, code))
      return std::unexpected(DbError::sqlite(SQLITE_NOMEM, SQLITE_NOMEM,
                                             "out of memory: HMAC operation failed for page " + std::to_string(number),
                                             0, path.string()));
    ++checked;
    if (std::equal(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(hmac->size()),
                   page.begin() + static_cast<std::ptrdiff_t>(signed_bytes)))
      continue;
    if (unverified++ == 0) first = "HMAC verification failed for page " + std::to_string(number);
  }
  std::string cut;
  if (size % layout.page_size != 0)
    cut = "page " + std::to_string(pages + 1) + " has an invalid size of " + std::to_string(size % layout.page_size) +
          " bytes";
  if (unverified == 0 && cut.empty()) return std::nullopt;
  if (first == "HMAC verification failed for page 1" && unverified == checked)
    return Finding{Finding::Kind::key_refused, "no page of the file verifies with the key", unverified};
  std::string detail = unverified == 0 ? cut : first;
  if (unverified > 1) detail += " and " + std::to_string(unverified - 1) + " more";
  if (unverified > 0 && !cut.empty()) detail += "; " + cut;
  return Finding{Finding::Kind::unsound, std::move(detail), unverified};
}

// Two readings of one file that do not agree: what the disk gave once is not what the file holds.
DbError readings_differ(const fs::path& path) {
  return DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_READ, "disk I/O error: the file read differently a second time",
                         0, path.string());
}

}  // namespace

std::expected<Finding, DbError> read_file(const fs::path& path, DatabaseKey key, Reading how, std::string_view check) {
  VORLEK_TRY(auto conn, open_for_reading(path, how));
  VORLEK_TRY_VOID(set_key(conn, key));
  VORLEK_TRY(auto pages, verify_pages(conn, path, key));
  // A copy's file is all there is of it. The live store's file may hold a page a checkpoint left torn whose
  // current version is in the log: its structure, read through the log, decides.
  if (pages && (how == Reading::copy || pages->kind == Finding::Kind::key_refused)) return std::move(*pages);
  auto checked = run_check_pragma(conn, check);
  if (!checked) {
    if (!claims_of_file(checked.error())) return std::unexpected(std::move(checked.error()));
    checked = CheckResult{false, checked.error().message()};
  }
  if (checked->sound) return Finding{};
  std::string detail = pages ? pages->detail + "; " + checked->detail : std::move(checked->detail);
  return Finding{Finding::Kind::unsound, std::move(detail), pages ? pages->unverified : 0};
}

std::expected<bool, DbError> key_opens(const fs::path& path, DatabaseKey key) {
  VORLEK_TRY(auto conn, open_for_reading(path, Reading::copy));
  VORLEK_TRY_VOID(set_key(conn, key));
  auto read = [&]() -> std::expected<void, DbError> {
    VORLEK_TRY(auto stmt, conn.prepare("SELECT count(*) FROM sqlite_master"));
    VORLEK_TRY_VOID(stmt.step());
    return {};
  }();
  if (read) return true;
  const auto* engine = read.error().get<dberr::Sqlite>();
  if (engine != nullptr && engine->code == SQLITE_NOTADB && engine->system_errno == 0) return false;
  return std::unexpected(std::move(read.error()));
}

bool claims_of_file(const DbError& error) {
  if (error.is<dberr::KeyRejected>()) return true;
  const auto* engine = error.get<dberr::Sqlite>();
  return engine != nullptr && (engine->code == SQLITE_CORRUPT || engine->code == SQLITE_NOTADB) &&
         engine->system_errno == 0;
}

DbError judge_claim(DbError claim, const Finding& second, const fs::path& path) {
  const bool refused = claim.is<dberr::KeyRejected>();
  switch (second.kind) {
    case Finding::Kind::unsound:
      if (!refused) return claim;
      // The key opens the other pages: the first one is damaged.
      return DbError::sqlite(SQLITE_NOTADB, SQLITE_NOTADB, "file is not a database: " + second.detail, 0,
                             path.string());
    case Finding::Kind::key_refused:
      if (refused) return claim;
      break;
    case Finding::Kind::sound:
      break;
  }
  return readings_differ(path);
}

DbError read_claim_again(DbError claim, const fs::path& path, DatabaseKey key, Reading how, std::string_view check) {
  auto second = read_file(path, key, how, check);
  if (!second) return std::move(second.error());
  return judge_claim(std::move(claim), *second, path);
}

std::expected<CheckResult, DbError> read_finding_again(CheckResult first, const fs::path& path, DatabaseKey key,
                                                       Reading how, std::string_view check) {
  auto second = read_file(path, key, how, check);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->kind == Finding::Kind::unsound) return first;
  return std::unexpected(readings_differ(path));
}

DbError read_again(DbError error, const fs::path& store, DatabaseKey key) {
  if (!claims_of_file(error)) return error;
  return read_claim_again(std::move(error), store, key, Reading::live, "PRAGMA quick_check");
}

}  // namespace db
