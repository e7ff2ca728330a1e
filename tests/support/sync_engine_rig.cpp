/*
 * Sets up a sync engine against a real migrated database and a fake back office, with a clock,
 * hooks and an event list that a test can steer or read. One connection seeds the device record,
 * queues mutations and inspects rows, while the engine works through a separate database handle on
 * the same path and key. Hook calls and events pile up in order for later checks, and a hook can
 * be told to fail by its slot name. Database errors in the set-up and query helpers become
 * exceptions, so a broken fixture stops the test at once.
 */
#include "tests/support/sync_engine_rig.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "core/database.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "records/ids.hpp"
#include "sync/enrolment.hpp"
#include "tests/support/till_device.hpp"
#include "tests/support/back_office_client.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/test_mutation.hpp"

namespace testing_support {

namespace {

// The store's key; any fixed key serves.
const std::array<std::uint8_t, 32> KEY = [] {
  // Byte i is 7 * i + 3, so the key runs from 3 up to 7 * 31 + 3 = 220 and no value wraps.
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 * i + 3);
  return key;
}();

// Unwraps a result or throws with `what` in front of the database's message, which tells which
// step failed.
template <class T>
T checked(std::expected<T, db::DbError> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}

void checked(std::expected<void, db::DbError> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message());
}

// The enrolment time is set either way; without `bootstrapped` the two bootstrap fields keep what
// till_device() gave them.
DeviceState enrolled(bool bootstrapped) {
  DeviceState s = till_device();
  s.enrolled_at = 1'600'000'000'000;
  if (bootstrapped) {
    s.bootstrap_completed_at = 1'600'000'000'000;
    s.bootstrap_snapshot_seq = 1;
  }
  return s;
}

// The reader pool is filled while the handle is still local, so a failure there throws before
// anyone owns a half-ready database.
std::unique_ptr<database::Database> handle(const std::filesystem::path& path) {
  auto opened = database::Database::open(path, KEY, 0, database::Options{});
  if (!opened) throw std::runtime_error(opened.error().message());
  if (auto filled = opened->fill_reader_pool(); !filled) throw std::runtime_error(filled.error().message());
  return std::make_unique<database::Database>(std::move(*opened));
}

}  // namespace

// An error comes back only when `fail_slot` equals the slot asked about. The hooks ask before they
// record, so a call made to fail leaves no entry in `calls`.
std::expected<void, db::DbError> RecordingHooks::failure(std::string_view slot) const {
  if (fail_slot == slot) return std::unexpected(db::DbError::invalid_data("hook " + std::string(slot) + " failed"));
  return {};
}

std::expected<void, db::DbError> RecordingHooks::after_mutation_result(db::Connection& transaction,
                                                                      const repo::outbox::OutboxEntry& entry,
                                                                      const std::optional<nlohmann::json>& result) {
  // The scripted SQL runs in the caller's transaction and ahead of the failure check. With both
  // set, the hook fails after its writes, so whether they last depends on what the caller does
  // with the transaction.
  if (result_sql) {
    if (auto r = transaction.execute_batch(*result_sql); !r) return std::unexpected(r.error());
  }
  if (auto f = failure("result"); !f) return f;
  calls.push_back({"result", entry.mutation_uuid, "", result});
  return {};
}

std::expected<void, db::DbError> RecordingHooks::token_refreshed(const api::DeviceToken& token) {
  if (auto f = failure("token"); !f) return f;
  calls.push_back({"token", "", std::string(token.access_token.data(), token.access_token.size()), std::nullopt});
  return {};
}

std::expected<void, db::DbError> RecordingHooks::after_mutation_refused(db::Connection&,
                                                                       const repo::outbox::OutboxEntry& entry,
                                                                       std::string_view error_code) {
  if (auto f = failure("refused"); !f) return f;
  calls.push_back({"refused", entry.mutation_uuid, std::string(error_code), std::nullopt});
  return {};
}

std::expected<void, db::DbError> RecordingHooks::after_mutation_held(db::Connection&,
                                                                    const repo::outbox::OutboxEntry& entry,
                                                                    std::string_view code) {
  if (auto f = failure("held"); !f) return f;
  calls.push_back({"held", entry.mutation_uuid, std::string(code), std::nullopt});
  return {};
}

// The comma expression fixes an order: the device row is inserted and its sequence raised to 1
// before handle() opens the database the engine uses. The clock lambda reads `now` at each call,
// so a test moves time by assigning it. Both lambdas capture `this`, which ties the engine to this
// object's address.
SyncEngineRig::SyncEngineRig(bool bootstrapped)
    : path(dir / "till.db"),
      conn(open_migrated_db(path, KEY)),
      database((checked(repo::device_state::insert(conn, enrolled(bootstrapped)), "device"),
                checked(repo::device_state::raise_device_sequence(conn, 1), "sequence"), handle(path))),
      client(fake_office_client(office)),
      engine{"1.4.2", "Linux 6.1", 50, *database, client, [this] { return now; }, hooks,
             [this](engine::SyncEvent e) { events.push_back(std::move(e)); }} {}

SyncEngineRig::~SyncEngineRig() = default;

// The mutation is stamped with the rig's current `now`, and its uuid is returned as the handle for
// outbox() or for another mutation's `depends_on`.
std::string SyncEngineRig::queue(std::string kind, std::string entity, nlohmann::json payload,
                                 std::optional<std::string> depends_on) {
  const auto m = testing_support::test_mutation(std::move(kind), std::move(entity), std::move(payload),
                                                std::move(depends_on), now);
  (void)checked(repo::outbox::enqueue(conn, m, true), "queue");
  return m.mutation_uuid;
}

// `column` goes into the query as SQL, so a comma-separated list works too and comes back joined
// by row(). An unknown uuid gives "none".
std::string SyncEngineRig::outbox(std::string_view mutation_uuid, std::string_view column) {
  return row("SELECT " + std::string(column) + " FROM outbox WHERE mutation_uuid = '" + std::string(mutation_uuid) +
             "'");
}

// A failed read throws, so an empty optional never stands for a database error.
std::optional<std::string> SyncEngineRig::setting(std::string_view key) {
  return checked(repo::local_settings::get(conn, key), "setting");
}

void SyncEngineRig::set_setting(std::string_view key, std::string_view value) {
  checked(repo::local_settings::set(conn, key, value, now), "set setting");
}

// The statement itself serves as the label in the exception.
void SyncEngineRig::exec(const std::string& sql) { checked(conn.execute_batch(sql), sql.c_str()); }

// Flattens the first row into one string for easy comparison: the values 7, null and "a" give
// "7|NULL|a". Further rows are ignored, and a query without rows gives "none".
std::string SyncEngineRig::row(const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(sql + ": " + stmt.error().message());
  auto has = stmt->step();
  if (!has) throw std::runtime_error(sql + ": " + has.error().message());
  if (!*has) return "none";
  std::string out;
  for (int i = 0; i < stmt->column_count(); ++i) {
    if (i > 0) out += '|';
    out += stmt->is_null(i) ? "NULL" : stmt->text(i);
  }
  return out;
}

std::vector<std::string> SyncEngineRig::event_names() const {
  // Looked up by the index of the event's alternative, so the order here must follow the order of
  // the alternatives: index 2 reads "mutation_rejected". An alternative added in between needs its
  // name at the same place.
  static constexpr const char* names[] = {"started",          "finished",        "mutation_rejected",
                                          "mutation_held",    "device_revoked",  "token_rejected",
                                          "wipe_requested",   "clock_wrong",     "catalogue_changed",
                                          "server_warned",    "update_available", "resync_started",
                                          "bootstrap_progress"};
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(names[e.value.index()]);
  return out;
}

// Keeps the order of the push. A body that is not JSON, or lacks "mutations" or a "uuid", throws.
std::vector<std::string> pushed_uuids(const RecordedRequest& request) {
  std::vector<std::string> out;
  const auto body = nlohmann::json::parse(request.body);
  for (const auto& m : body.at("mutations")) out.push_back(m.at("uuid").get<std::string>());
  return out;
}

FakeResponse apply_all(const RecordedRequest& request) {
  // Starts as an explicit array so that a push without mutations is answered with [] and not null.
  nlohmann::json results = nlohmann::json::array();
  for (const auto& uuid : pushed_uuids(request))
    results.push_back({{"uuid", uuid}, {"status", "applied"}, {"result", {{"ok", true}}}});
  return FakeResponse::json(200, nlohmann::json{{"results", results}}.dump());
}

}  // namespace testing_support
