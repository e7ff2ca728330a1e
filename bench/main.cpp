#include <benchmark/benchmark.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Console output as usual, plus one figure line per benchmark: its name, mean time per iteration
// in the benchmark's own unit. A benchmark that measures something else (a ratio, a median) sets a
// counter "figure_<unit>", which is printed instead.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      std::string figure = format(r.GetAdjustedRealTime()) + " " + benchmark::GetTimeUnitString(r.time_unit);
      for (const auto& [name, counter] : r.counters)
        if (name.rfind("figure_", 0) == 0) figure = format(counter.value) + " " + name.substr(7);
      // The plain name: without the "/iterations:1" that a fixed iteration count appends.
      figures_.push_back(r.run_name.function_name + " " + figure);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // The console reporter may leave a colour reset pending; start the figures on a fresh line.
    GetOutputStream() << std::endl;
    for (const auto& f : figures_) GetOutputStream() << "figure " << f << "\n";
  }

 private:
  static std::string format(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : (v >= 10 ? "%.1f" : "%.2f"), v);
    return buf;
  }
  std::vector<std::string> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
