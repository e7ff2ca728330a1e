/*
 * Keeps one finished database file per key in a private temporary folder and answers requests with
 * copies of it. place_migrated_db asks the shared Templates object, which looks the key up under
 * its mutex and builds the file on a miss. The copying itself runs outside the lock, which holds
 * because a template is not written again once it is listed. Failures leave here as
 * std::runtime_error.
 */
#include "tests/support/migrated_db.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "db/migrations.hpp"

namespace testing_support {

namespace {

using KeyBytes = std::array<std::uint8_t, 32>;

// One folder of template files per process, removed at exit by the process that made it (not by a forked child).
class Templates {
 public:
  ~Templates() {
    if (folder_.empty() || owner_ != ::getpid()) return;
    // With an error_code, a failed removal does not throw out of the destructor, which would end
    // the process.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The lock covers make() too, so two threads asking for a new key share one build. If make()
  // throws, nothing is listed and the next call tries again.
  std::filesystem::path for_key(db::DatabaseKey key) {
    KeyBytes bytes{};
    std::ranges::copy(key, bytes.begin());
    const std::lock_guard lock(mutex_);
    if (auto it = files_.find(bytes); it != files_.end()) return it->second;
    // The count of listed templates numbers the file: template-0.db for the first key,
    // template-1.db for the second.
    const auto file = make(key, files_.size());
    files_.emplace(bytes, file);
    return file;
  }

 private:
  std::filesystem::path make(db::DatabaseKey key, std::size_t index) {
    if (folder_.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "vorlek-migrated-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("migrated database: mkdtemp failed");
      folder_ = tmpl;
      owner_ = ::getpid();
    }
    const auto file = folder_ / ("template-" + std::to_string(index) + ".db");
    {
      // This scope closes the connection before the check below; SQLite deletes the -wal file when
      // the last connection closes cleanly.
      auto conn = db::open_connection(file, key, db::Access::create);
      if (!conn) throw std::runtime_error("migrated database: " + conn.error().message());
      auto migrated = migrations::run_migrations(*conn, folder_ / "backups", key, migrations::migration_list());
      if (!migrated) throw std::runtime_error("migrated database: " + migrated.error().message());
      // Everything into the main file, so that copying it alone is enough.
      if (auto r = conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !r)
        throw std::runtime_error("migrated database: " + r.error().message());
    }
    std::error_code ec;
    if (std::filesystem::exists(file.string() + "-wal", ec))
      throw std::runtime_error("migrated database: the write-ahead log outlived the connection");
    return file;
  }

  std::mutex mutex_;
  std::filesystem::path folder_;
  pid_t owner_ = 0;
  std::map<KeyBytes, std::filesystem::path> files_;
};

Templates& templates() {
  static Templates t;
  return t;
}

}  // namespace

void place_migrated_db(const std::filesystem::path& path, db::DatabaseKey key) {
  const auto from = templates().for_key(key);
  std::error_code ec;
  // A folder that cannot be made is not reported here: the copy then fails, and its error is the
  // one thrown.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (!std::filesystem::copy_file(from, path, std::filesystem::copy_options::none, ec))
    throw std::runtime_error("migrated database: cannot copy to " + path.string() + ": " + ec.message());
}

db::Connection open_migrated_db(const std::filesystem::path& path, db::DatabaseKey key) {
  place_migrated_db(path, key);
  auto conn = db::open_connection(path, key, db::Access::write);
  if (!conn) throw std::runtime_error("migrated database: " + conn.error().message());
  return std::move(*conn);
}

}  // namespace testing_support
