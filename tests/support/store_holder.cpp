// A second program on a till's store, for tests of what each side sees.
//
//   vorlek_store_holder hold <store> [<key>]  opens the store as the till does, writes "h" and holds it until
//                                            killed
//   vorlek_store_holder probe <store>        opens it through the engine's default files, as a program that does
//                                            not take the store's lock would, reads it and writes the engine's
//                                            result code
//
// The key is 64 hex digits; the test key when none is given.
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "tests/support/test_db.hpp"

namespace {

void say(std::string_view text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

std::array<std::uint8_t, 32> key_of(std::string_view hex) {
  if (hex.size() != 64) return testing_support::test_key();
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return key;
}

int hold(const char* store, std::string_view hex) {
  const auto key = key_of(hex);
  auto conn = db::open_connection(store, key, db::Access::write);
  if (!conn) {
    say("f" + conn.error().message());
    return 1;
  }
  say("h");
  for (;;) ::pause();
}

int probe(const char* store) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(store, &raw, SQLITE_OPEN_READWRITE, nullptr);
  db::Connection conn(raw);
  if (rc == SQLITE_OK) {
    const auto key = testing_support::test_key();
    auto keyed = db::apply_key(conn, key);
    rc = keyed ? SQLITE_OK : keyed.error().is<db::dberr::Sqlite>() ? keyed.error().get<db::dberr::Sqlite>()->code : -1;
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  say(std::to_string(rc));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const std::string_view mode = argv[1];
  if (mode == "hold") return hold(argv[2], argc == 4 ? argv[3] : "");
  if (mode == "probe") return probe(argv[2]);
  return 2;
}
