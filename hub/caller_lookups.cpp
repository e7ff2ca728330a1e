/*
 * Serves the facts callers are checked against from memory, and reads them from the store again
 * only when a change counter has moved. SQLite hooks on the device's writer connection raise that
 * counter. A request asks facts(), which compares the counter with the generation stamped on the
 * kept facts, then answers at once, joins the read under way or runs read() on the pool. The read
 * stamps its result with the counter's value and replaces the kept facts unless they are newer.
 * One mutex guards the kept facts and the shared read, and is not held while a read runs or is
 * awaited.
 */
#include "hub/caller_lookups.hpp"

#include <sqlite3.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "db/branch_devices.hpp"
#include "db/device_state.hpp"
#include "hub_link/lan_secret.hpp"
#include "records/try.hpp"

namespace server {

namespace {

using errors::PosError;

bool watched_table(const char* table) {
  return table != nullptr && (std::strcmp(table, "settings") == 0 || std::strcmp(table, "device_state") == 0 ||
                              std::strcmp(table, "branch_devices") == 0);
}

// Runs inside the writer's own statement, before its commit, so a change later rolled back still
// counts and costs only one needless read.
void on_row_change(void* watch, int, const char*, const char* table, sqlite3_int64) {
  if (watched_table(table)) static_cast<TableWatch*>(watch)->bump();
}

// SQLite calls this while it compiles a statement, not for each row.
int on_statement(void* watch, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    // Ignoring a delete only turns off the one-step emptying of a table, which the row hook would miss.
    case SQLITE_DELETE: return watched_table(first) ? SQLITE_IGNORE : SQLITE_OK;
    // The table is not tested here: for ALTER TABLE the first argument is the database's name and
    // the table comes second, so any such statement counts.
    case SQLITE_DROP_TABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_ATTACH:
    case SQLITE_DETACH: static_cast<TableWatch*>(watch)->bump(); return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

// Runs several queries against one snapshot. A failed read keeps its own error after the rollback,
// while a failed commit replaces even a good result.
template <class F>
auto in_read_transaction(db::Connection& conn, F&& read) -> decltype(read()) {
  if (auto begun = database::detail::begin(conn); !begun) return std::unexpected(std::move(begun.error()));
  auto result = read();
  if (!result) {
    database::detail::rollback_if_open(conn);
    return result;
  }
  if (auto ended = database::detail::commit(conn); !ended) return std::unexpected(std::move(ended.error()));
  return result;
}

}  // namespace

std::expected<std::shared_ptr<TableWatch>, PosError> watch_tables(const std::shared_ptr<till::OpenTill>& device) {
  struct Watched {
    std::weak_ptr<till::OpenTill> device;
    std::shared_ptr<TableWatch> watch;  // the hooks' argument: outlives the writer
  };
  static std::mutex mutex;
  static std::vector<Watched> watched;
  // Held until the hooks are set, because a connection has only one update hook: a second caller
  // setting its own would leave the first one's watch no longer counting.
  std::lock_guard lock(mutex);
  std::erase_if(watched, [](const Watched& w) { return w.device.expired(); });
  for (const Watched& w : watched)
    if (w.device.lock() == device) return w.watch;
  VORLEK_TRY(auto writer, device->db.lock_writer());
  auto watch = std::make_shared<TableWatch>();
  sqlite3* raw = writer.connection().raw();
  sqlite3_update_hook(raw, on_row_change, watch.get());
  // Setting an authorizer expires the prepared statements; they are prepared again under it.
  sqlite3_set_authorizer(raw, on_statement, watch.get());
  watched.push_back(Watched{device, watch});
  return watch;
}

// The caller holds mutex_. A returned 0 still means out of date, and as the bound in facts() it
// lets a read of any generation pass.
std::optional<std::uint64_t> CallerLookups::out_of_date(const std::shared_ptr<till::OpenTill>& device) {
  if (!kept_ || kept_->device.lock() != device) return 0;
  const std::uint64_t now = kept_->watch->generation();
  if (kept_->facts->generation == now) return std::nullopt;
  return now;
}

std::expected<Facts, PosError> CallerLookups::kept(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  std::lock_guard lock(mutex_);
  if (out_of_date(device)) return nullptr;
  return kept_->facts;
}

void CallerLookups::keep(const std::shared_ptr<till::OpenTill>& device, const std::shared_ptr<TableWatch>& watch,
                         Facts facts) {
  std::lock_guard lock(mutex_);
  // Generations compare only within one watch, since each watch counts from zero.
  const bool same = kept_ && kept_->device.lock() == device && kept_->watch == watch;
  // Reads can finish out of order, as keeping happens after the writer is let go: with 7 kept, a
  // late 5 is discarded.
  if (same && kept_->facts->generation > facts->generation) return;  // a later read is kept already
  kept_.emplace(Kept{device, watch, std::move(facts)});
}

boost::asio::awaitable<FactsRead> CallerLookups::facts(BlockingPool& pool, std::shared_ptr<till::Till> till) {
  // A read this request began, which others may join. Dropped unfinished (its step's answer dropped at a stop),
  // it still lets the joiners go.
  class Reading {
   public:
    Reading(CallerLookups& lookups, std::shared_ptr<SharedOutcome<FactsRead>> outcome)
        : lookups_(lookups), outcome_(std::move(outcome)) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading() {
      if (outcome_) finish(std::unexpected(TaskFailure{"the shared read was dropped"}));
    }
    void finish(const FactsRead& result) {
      {
        std::lock_guard lock(lookups_.mutex_);
        // Cleared before the waiters are woken, so that one finding the result too old begins a
        // new read instead of joining this finished one.
        if (lookups_.reading_ == outcome_) lookups_.reading_.reset();
      }
      outcome_->finish(result);
      // Leaves the destructor nothing to finish a second time.
      outcome_.reset();
    }

   private:
    CallerLookups& lookups_;
    std::shared_ptr<SharedOutcome<FactsRead>> outcome_;
  };

  for (;;) {
    auto device = till->opened();
    if (!device) co_return std::expected<Facts, PosError>(std::unexpected(std::move(device.error())));
    std::shared_ptr<SharedOutcome<FactsRead>> outcome;
    bool mine = false;
    std::uint64_t after = 0;
    {
      std::lock_guard lock(mutex_);
      const auto changed = out_of_date(*device);
      if (!changed) co_return std::expected<Facts, PosError>(kept_->facts);
      after = *changed;
      if (!reading_) {
        reading_ = std::make_shared<SharedOutcome<FactsRead>>();
        mine = true;
      }
      outcome = reading_;
    }
    FactsRead result;
    if (mine) {
      Reading reading(*this, outcome);
      // The step owns references to this object and the till, so both outlive a request dropped
      // while the pool still runs it.
      auto step = [self = shared_from_this(), till] { return self->read(*till); };
      result = co_await pool.run(std::move(step));
      reading.finish(result);
    } else {
      result = co_await SharedOutcome<FactsRead>::wait(outcome);
    }
    // With 4 kept and the counter at 6, a joined read stamped 5 goes round again, while 6 or 7 is
    // returned. Failures go to every waiter without another try.
    if (!result || !*result || (**result)->generation >= after) co_return result;
  }
}

Facts CallerLookups::last() {
  std::lock_guard lock(mutex_);
  return kept_ ? kept_->facts : nullptr;
}

std::expected<Facts, PosError> CallerLookups::read(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  struct Read {
    std::optional<secure::Bytes> candidate;
    std::string branch_uuid;
    std::vector<std::string> tills;
  };
  auto read_all = [&](db::Connection& conn) -> std::expected<Read, PosError> {
    return in_read_transaction(conn, [&]() -> std::expected<Read, PosError> {
      VORLEK_TRY(auto candidate, hub_link::lan_secret_candidate(conn));
      VORLEK_TRY_AS(DeviceState state, repo::device_state::require(conn), errors::from_db);
      VORLEK_TRY_AS(auto tills, repo::branch_devices::active_in_branch(conn, state.branch_uuid), errors::from_db);
      return Read{std::move(candidate), std::move(state.branch_uuid), std::move(tills)};
    });
  };
  // The secrets record last, off the writer: only the settings' candidate for it belongs to the generation.
  auto adopt = [&](Read read, std::uint64_t generation) -> std::expected<Facts, PosError> {
    VORLEK_TRY(auto secret, hub_link::adopt_lan_secret(*device, read.candidate));
    auto facts = std::make_shared<BranchFacts>();
    facts->generation = generation;
    facts->secret = std::move(secret);
    facts->branch_uuid = std::move(read.branch_uuid);
    for (auto& uuid : read.tills) facts->tills.insert(std::move(uuid));
    return facts;
  };
  // A watch that cannot be had is not an error here: the facts then come through the reader below
  // and are not kept.
  auto watch = watch_tables(device);
  if (watch) {
    std::optional<std::pair<Read, std::uint64_t>> held;
    std::optional<PosError> failed;
    // Inside an open transaction the read would see uncommitted rows and could not begin its own,
    // so that case also goes to the reader.
    if (auto writer = device->db.lock_writer(); writer && !writer->connection().in_transaction()) {
      // With the writer held no change is half made, so what is read belongs to this generation.
      const std::uint64_t generation = (*watch)->generation();
      if (auto read = read_all(writer->connection())) {
        held.emplace(std::move(*read), generation);
      } else {
        failed = std::move(read.error());
      }
    }
    // Judged once the writer is let go.
    if (failed) return std::unexpected(device->db.judged(std::move(*failed)));
    if (held) {
      VORLEK_TRY(auto facts, adopt(std::move(held->first), held->second));
      keep(device, *watch, facts);
      return facts;
    }
  }
  VORLEK_TRY(auto read, device->db.read(read_all));
  return adopt(std::move(read), watch ? (*watch)->generation() : 0);
}

}  // namespace server
