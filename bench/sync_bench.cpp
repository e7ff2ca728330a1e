// Pushing 1,000 queued sales (batches of 50) against the fake back office answering "applied", with the
// recording hooks. The first figure is the median time of one push; the second sets it against a bare
// baseline on the same store and fake: the same 20 requests plus one write transaction per mutation
// marking its row done. Pushes and baselines take turns, so that a slower spell of the disk weighs on
// both; the ratio is the median of the pairs' ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "db/outbox.hpp"
#include "db/outbox_order.hpp"
#include "sync/mutation_push.hpp"
#include "sync/outbox_push.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSales = 1000;
constexpr int kBatch = 50;
constexpr int kRuns = 5;

double pair_ratio_median = 0;
double baseline_median_ms = 0;

nlohmann::json sale_payload(int i) {
  nlohmann::json lines = nlohmann::json::array();
  for (int l = 0; l < 8; ++l)
    lines.push_back({{"line_uuid", "line-" + std::to_string(i) + "-" + std::to_string(l)},
                     {"item_uuid", "item-" + std::to_string(l)},
                     {"quantity", "1.000"},
                     {"unit_price_cents", 15000 + l},
                     {"description", "Sukuma wiki and ugali, large plate"}});
  return {{"uuid", "sale-" + std::to_string(i)}, {"total_cents", 120000}, {"lines", lines},
          {"payments", {{{"method", "cash"}, {"amount_cents", 120000}}}}};
}

std::unique_ptr<testing_support::SyncEngineRig> loaded_rig() {
  auto rig = std::make_unique<testing_support::SyncEngineRig>();
  rig->exec("BEGIN");
  for (int i = 0; i < kSales; ++i) rig->queue("sale.recorded", "sale-" + std::to_string(i), sale_payload(i));
  rig->exec("COMMIT");
  // Loading is set-up: its write-ahead log is folded into the store now, not during the timed part.
  rig->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  rig->office.on("POST", "/api/v1/pos/mutations", testing_support::apply_all);
  return rig;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The same requests and one transaction per mutation, nothing else.
double baseline_ms() {
  auto rig = loaded_rig();
  std::vector<repo::outbox::OutboxEntry> entries;
  (void)rig->database->read([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    entries = *repo::outbox::next_pending(conn, rig->now, kSales);
    return {};
  });
  std::vector<api::MutationEnvelope> envelopes;
  for (const auto& e : entries)
    envelopes.push_back({e.mutation_uuid, e.device_seq, e.kind, e.actor_staff_uuid,
                         api::client_time_text(e.client_created_at), e.catalogue_seq, e.payload});
  rig->exec("UPDATE outbox SET status = 'sending'");
  const auto start = Clock::now();
  for (std::size_t at = 0; at < envelopes.size(); at += kBatch) {
    std::span<const api::MutationEnvelope> batch(envelopes.data() + at, std::min<std::size_t>(kBatch, envelopes.size() - at));
    auto answer = api::push_mutations(rig->client, batch);
    if (!answer) return -1;
    for (const auto& result : answer->record) {
      auto done = rig->database->write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
        if (auto r = repo::outbox::mark_done(conn, result.uuid, false, result.result, result.warnings, rig->now); !r)
          return std::unexpected(errors::PosError::from_db_error(r.error()));
        return {};
      });
      if (!done) return -1;
    }
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void push_1000_ms(benchmark::State& state) {
  std::vector<double> times, baselines, ratios;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      double push_ms = 0;
      {
        auto rig = loaded_rig();
        const auto start = Clock::now();
        auto pushed = engine::push_outbox(rig->engine);
        push_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!pushed || pushed->applied != static_cast<std::uint64_t>(kSales)) {
          state.SkipWithError("the push did not apply every sale");
          return;
        }
      }
      const double base = baseline_ms();
      if (base < 0) {
        state.SkipWithError("the baseline failed");
        return;
      }
      times.push_back(push_ms);
      baselines.push_back(base);
      ratios.push_back(push_ms / base);
    }
  }
  baseline_median_ms = median(baselines);
  pair_ratio_median = median(ratios);
  state.counters["figure_ms"] = median(times);
}
BENCHMARK(push_1000_ms)->Name("sync.push_1000_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// Measured with the pushes above.
void push_ratio(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["baseline_ms"] = baseline_median_ms;
  state.counters["figure_x"] = pair_ratio_median;
}
BENCHMARK(push_ratio)->Name("sync.push_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
