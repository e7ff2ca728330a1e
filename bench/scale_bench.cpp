// The till on the shop of five years against the same shop at 50,000 sales, in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "five_year_store.hpp"

namespace {

constexpr int kFull = 1'000'000;

void store_mb(benchmark::State& state) {
  try {
    for (auto _ : state)
      state.counters["figure_MB"] =
          static_cast<double>(std::filesystem::file_size(five_year_store::shop(kFull).store)) / (1024.0 * 1024.0);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(store_mb)->Name("scale.store_mb")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
