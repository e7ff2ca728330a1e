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
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred) {
        failures_.push_back(r.run_name.function_name + ": " + r.error_message);
        continue;
      }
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
    for (const auto& f : failures_) GetErrorStream() << "figure not taken: " << f << "\n";
  }
  // A figure that could not be taken fails the program: a run that printed the others still says so.
  bool failed() const { return !failures_.empty(); }

 private:
  static std::string format(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : (v >= 10 ? "%.1f" : "%.2f"), v);
    return buf;
  }
  std::vector<std::string> figures_;
  std::vector<std::string> failures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed() ? 1 : 0;
}
