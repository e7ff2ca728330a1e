// The first download of a branch of 100,000 items with their variants and stock rows, served by the fake
// back office on loopback and run by the "bootstrap" command of the headless driver, as the setup wizard
// runs it. The back office makes each page when it is asked for.
// - setup.progress_gap_ms: the longest wait between two progress lines of the driver, timed as they arrive.
// - setup.first_download_ratio: the first download's time per record against that of the same records
//   pulled as change pages by "sync_now", on a second till set up from an empty snapshot, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_store.hpp"
#include "tests/support/fake_back_office.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::ms_since;
using Json = nlohmann::json;
using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using testing_support::RecordedRequest;

constexpr std::int64_t kItems = 100'000;
constexpr std::int64_t kCategories = 100;
// Every fourth item comes in two variants; stock is counted per variant, or per item without variants.
constexpr std::int64_t kVariants = kItems / 4 * 2;
constexpr std::int64_t kStockRows = kItems - kItems / 4 + kVariants;
constexpr std::int64_t kSnapshotSeq = 1'000;
constexpr const char* kBranch = "0192f0b0-0000-7000-8000-000000000001";

struct Entity {
  std::string_view name;
  std::int64_t count;
};
constexpr std::array<Entity, 5> kEntities{{{"unit", 1},
                                           {"catalogue_category", kCategories},
                                           {"catalogue_item", kItems},
                                           {"catalogue_variant", kVariants},
                                           {"stock_level", kStockRows}}};

std::int64_t total_records() {
  std::int64_t total = 0;
  for (const auto& e : kEntities) total += e.count;
  return total;
}

std::string uuid(int kind, std::int64_t n) {
  char text[64];  // any kind and count
  std::snprintf(text, sizeof text, "0192f0b%d-0000-7000-8000-%012lld", kind, static_cast<long long>(n));
  return text;
}

std::string item_uuid(std::int64_t i) { return uuid(1, i); }

// The variants of item 4k are variants 2k and 2k+1.
std::int64_t item_of_variant(std::int64_t v) { return v / 2 * 4; }

// Stock row s: the item without variants or the variant it counts, in item order.
Json stock_row(std::int64_t s) {
  const std::int64_t group = s / 5;  // each run of four items has three plain items and two variants
  const std::int64_t at = s % 5;
  const std::int64_t first = group * 4;
  Json row = {{"branch_uuid", kBranch}, {"quantity", std::to_string(10 + s % 90) + ".000"}};
  if (at < 2) {
    row["catalogue_item_uuid"] = item_uuid(first);
    row["catalogue_variant_uuid"] = uuid(3, group * 2 + at);
  } else {
    row["catalogue_item_uuid"] = item_uuid(first + at - 1);
    row["catalogue_variant_uuid"] = nullptr;
  }
  return row;
}

// The n-th record of an entity, as the back office sends it.
Json record(std::string_view entity, std::int64_t n) {
  if (entity == "unit")
    return {{"uuid", uuid(0, 0)}, {"name", "Piece"}, {"symbol", "pc"}, {"allows_decimals", false}, {"is_active", true}};
  if (entity == "catalogue_category")
    return {{"uuid", uuid(2, n)}, {"name", "Category " + std::to_string(n)}, {"sort_order", n}, {"is_active", true}};
  if (entity == "catalogue_item")
    return {{"uuid", item_uuid(n)},
            {"kind", "product"},
            {"name", "Item " + std::to_string(n) + " maize flour 2kg"},
            {"sku", "SKU" + std::to_string(n)},
            {"barcode", std::to_string(6'161'000'000'000 + n)},
            {"price_cents", 5000 + 37 * (n % 1000)},
            {"pricing_type", "fixed"},
            {"tax_type", "B"},
            {"category_uuid", uuid(2, n % kCategories)},
            {"stock_unit_uuid", uuid(0, 0)},
            {"tracks_stock", true},
            {"is_active", true}};
  if (entity == "catalogue_variant")
    return {{"uuid", uuid(3, n)},
            {"catalogue_item_uuid", item_uuid(item_of_variant(n))},
            {"name", n % 2 == 0 ? "Small" : "Large"},
            {"attributes", {{"size", n % 2 == 0 ? "S" : "L"}}},
            {"sku", "SKU" + std::to_string(item_of_variant(n)) + (n % 2 == 0 ? "-S" : "-L")},
            {"price_cents", 4000 + 53 * (n % 1000)},
            {"is_active", true}};
  return stock_row(n);
}

// A change's key: item:variant:branch for a stock row ("-" for no variant), else the record's uuid.
std::string change_key(std::string_view entity, const Json& data) {
  if (entity != "stock_level") return data.at("uuid").get<std::string>();
  const Json& variant = data.at("catalogue_variant_uuid");
  return data.at("catalogue_item_uuid").get<std::string>() + ":" +
         (variant.is_null() ? std::string("-") : variant.get<std::string>()) + ":" + kBranch;
}

// The value of a query parameter, or none.
std::optional<std::int64_t> query_number(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      std::int64_t value = 0;
      const std::string_view digits = pair.substr(name.size() + 1);
      const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && stop == digits.data() + digits.size()) return value;
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The branch as the back office serves it. Before the switch to the change log the changes are empty;
// after it the same records come as change pages following the snapshot.
class Branch {
 public:
  enum class Phase { Snapshot, EmptySnapshot, ChangeLog };

  explicit Branch(FakeBackOffice& office) {
    office.on("POST", "/api/v1/pos/enrolments",
              FakeResponse::json(200, R"({"user_code":"QXRT-7PLM","device_code":"dc-bench","verification_uri":)"
                                      R"("https://bo.example/activate","expires_in":600,"interval":1})"));
    office.on("POST", "/api/v1/pos/enrolments/token",
              FakeResponse::json(200, R"({"access_token":"tok-bench","token_type":"Bearer",)"
                                      R"("expires_at":"2030-01-01T00:00:00Z","device":{"uuid":")"
                                      R"(5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f6","name":"Counter 1","code":"T1",)"
                                      R"("kind":"till","branch_uuid":")" +
                                          std::string(kBranch) + R"(","receipt_prefix":"NRB1-"}})"));
    office.on("POST", "/api/v1/pos/device/heartbeat",
              FakeResponse::json(200, R"({"device":{"uuid":"5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f6",)"
                                      R"("name":"Counter 1","code":"T1","kind":"till","branch_uuid":")" +
                                          std::string(kBranch) + R"(","receipt_prefix":"NRB1-"}})"));
    office.on("GET", "/api/v1/pos/bootstrap", [this](const RecordedRequest&) { return summary(); });
    for (const auto& e : kEntities)
      office.on("GET", "/api/v1/pos/bootstrap/" + std::string(e.name),
                [this, e](const RecordedRequest& r) { return page(e, r.query); });
    office.on("GET", "/api/v1/pos/changes", [this](const RecordedRequest& r) { return changes(r.query); });
  }

  void set_phase(Phase phase) { phase_ = phase; }

 private:
  FakeResponse summary() const {
    Json entities = Json::array();
    if (phase_ == Phase::Snapshot)
      for (const auto& e : kEntities) entities.push_back({{"entity", e.name}, {"count", e.count}});
    return FakeResponse::json(200, Json{{"snapshot_seq", kSnapshotSeq}, {"entities", entities}}.dump());
  }

  // "after" is the number of records already sent.
  static FakeResponse page(const Entity& e, std::string_view query) {
    const std::int64_t from = query_number(query, "after").value_or(0);
    const std::int64_t limit = std::max<std::int64_t>(query_number(query, "limit").value_or(500), 1);
    const std::int64_t to = std::min(from + limit, e.count);
    Json records = Json::array();
    for (std::int64_t n = from; n < to; ++n) records.push_back(record(e.name, n));
    const bool more = to < e.count;
    return FakeResponse::json(200, Json{{"entity", e.name},
                                        {"records", std::move(records)},
                                        {"next_after", more ? Json(std::to_string(to)) : Json(nullptr)},
                                        {"has_more", more}}
                                       .dump());
  }

  // Change seq kSnapshotSeq + 1 + k is the k-th record of the branch, in the snapshot's order.
  FakeResponse changes(std::string_view query) const {
    const std::int64_t since = std::max(query_number(query, "since").value_or(0), kSnapshotSeq);
    const std::int64_t limit = std::max<std::int64_t>(query_number(query, "limit").value_or(1000), 1);
    const std::int64_t total = phase_ == Phase::ChangeLog ? total_records() : 0;
    const std::int64_t from = std::min(since - kSnapshotSeq, total);
    const std::int64_t to = std::min(from + limit, total);
    Json changes = Json::array();
    for (std::int64_t n = from; n < to; ++n) {
      std::size_t entity = 0;
      std::int64_t in_entity = n;
      for (; in_entity >= kEntities[entity].count; ++entity) in_entity -= kEntities[entity].count;
      Json data = record(kEntities[entity].name, in_entity);
      std::string key = change_key(kEntities[entity].name, data);
      changes.push_back({{"seq", kSnapshotSeq + 1 + n},
                         {"entity", kEntities[entity].name},
                         {"operation", "upsert"},
                         {"key", std::move(key)},
                         {"data", std::move(data)}});
    }
    return FakeResponse::json(
        200, Json{{"changes", std::move(changes)}, {"next_since", kSnapshotSeq + to}, {"has_more", to < total}}.dump());
  }

  std::atomic<Phase> phase_{Phase::Snapshot};
};

// A line of the driver and when it was read.
struct Line {
  Json value;
  Clock::time_point at;
};

// The headless driver on a data folder, fed and read line by line through pipes; its log goes to a file
// beside the folder, quoted when the driver fails.
class Driver {
 public:
  Driver(const fs::path& data, fs::path log) : log_(std::move(log)) {
    fs::create_directories(data);
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    posix_spawn_file_actions_addclose(&files, in[1]);
    posix_spawn_file_actions_addclose(&files, out[0]);
    posix_spawn_file_actions_addopen(&files, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {VORLEK_TILL_DRIVER, data.string(), "--no-workers", "--no-log-files",
                                     "--secret-backend", "2", "--min-free-disk-bytes", "0"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, VORLEK_TILL_DRIVER, &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (spawned != 0) throw std::runtime_error("the driver does not start: " VORLEK_TILL_DRIVER);
  }
  ~Driver() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (from_ >= 0) close(from_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The processor time the driver has used so far, user and system, from /proc.
  double cpu_ms() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the name, which is in parentheses and may hold spaces; utime and stime are the
    // 14th and 15th of the whole line.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) rest >> field;
    long long user = 0;
    long long system = 0;
    rest >> user >> system;
    return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Sends the command and collects the lines up to its answer, which comes last.
  std::vector<Line> call(const std::string& cmd, Json args = Json::object()) {
    const int id = ++id_;
    const std::string text = Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("the driver does not read" + log_tail());
    std::vector<Line> lines;
    for (;;) {
      lines.push_back(next(cmd));
      const Json& v = lines.back().value;
      if (v.contains("id") && v["id"] == id) return lines;
    }
  }

  // The answer of a command that must succeed.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    const auto lines = call(cmd, std::move(args));
    const Json& answer = lines.back().value;
    if (!answer.contains("ok"))
      throw std::runtime_error(cmd + " answered " + answer.dump().substr(0, 300) + log_tail());
    return answer["ok"];
  }

 private:
  Line next(const std::string& cmd) {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        Line line{Json::parse(buffer_.substr(0, end)), Clock::now()};
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{from_, POLLIN, 0};
      if (::poll(&ready, 1, 600'000) <= 0) throw std::runtime_error(cmd + ": the driver went quiet" + log_tail());
      char chunk[65536];
      const ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) throw std::runtime_error(cmd + ": the driver ended" + log_tail());
      // The time a line is read, not parsed: lines that came together are stamped together.
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // The last lines of the driver's log, for an error message.
  std::string log_tail() const {
    std::ifstream file(log_);
    std::deque<std::string> last;
    for (std::string line; std::getline(file, line);) {
      last.push_back(std::move(line));
      if (last.size() > 5) last.pop_front();
    }
    std::string text;
    for (const auto& line : last) text += "\n  " + line;
    return text;
  }

  fs::path log_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int id_ = 0;
  std::string buffer_;
};

// Enrols a till on a fresh data folder: one begin, one poll that is approved at once.
void enrol(Driver& driver, const FakeBackOffice& office) {
  const Json code = driver.ok("begin_enrolment", {{"apiBaseUrl", office.base_url()}});
  const Json poll = driver.ok("poll_enrolment", {{"code", code}});
  if (poll.value("status", "") != "approved") throw std::runtime_error("enrolment: " + poll.dump());
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Download {
  double total_ms = 0;
  double cpu_ms = 0;  // the driver's processor time meanwhile
  double longest_gap_ms = 0;
  double to_first_ms = 0;      // from the command to its first progress line
  double after_last_ms = 0;    // from the last progress line to the answer
  std::int64_t progress_lines = 0;
  std::int64_t received = 0;
};

Download first_download(const fs::path& dir, FakeBackOffice& office, Branch& branch) {
  branch.set_phase(Branch::Phase::Snapshot);
  Driver driver(dir / "data", dir / "driver.log");
  enrol(driver, office);
  const double cpu_before = driver.cpu_ms();
  const auto start = Clock::now();
  const auto lines = driver.call("bootstrap");
  Download d;
  d.total_ms = ms_since(start);
  d.cpu_ms = driver.cpu_ms() - cpu_before;
  if (!lines.back().value.contains("ok")) throw std::runtime_error("bootstrap: " + lines.back().value.dump());
  std::optional<Clock::time_point> previous;
  for (const auto& line : lines) {
    if (line.value.value("channel", "") != "vorlek://bootstrap-progress") continue;
    if (previous)
      d.longest_gap_ms = std::max(d.longest_gap_ms, ms_between(*previous, line.at));
    else
      d.to_first_ms = ms_between(start, line.at);
    previous = line.at;
    d.received = line.value["payload"].value("total_received", std::int64_t{0});
    ++d.progress_lines;
  }
  if (previous) d.after_last_ms = ms_between(*previous, lines.back().at);
  if (d.received != total_records()) throw std::runtime_error("the first download did not bring every record");
  if (!driver.ok("state").value("bootstrapped", false)) throw std::runtime_error("the till is not bootstrapped");
  return d;
}

struct Pull {
  double total_ms = 0;
  double cpu_ms = 0;  // the driver's processor time meanwhile
};

// A second till set up from an empty snapshot, then "sync_now" pulling the branch as change pages.
Pull change_pages(const fs::path& dir, FakeBackOffice& office, Branch& branch) {
  branch.set_phase(Branch::Phase::EmptySnapshot);
  Driver driver(dir / "data", dir / "driver.log");
  enrol(driver, office);
  driver.ok("bootstrap");
  branch.set_phase(Branch::Phase::ChangeLog);
  const double cpu_before = driver.cpu_ms();
  const auto start = Clock::now();
  const Json summary = driver.ok("sync_now");
  Pull p{ms_since(start), driver.cpu_ms() - cpu_before};
  if (summary["pull"].value("changes", std::int64_t{0}) != total_records())
    throw std::runtime_error("sync_now did not pull every record: " + summary.dump());
  return p;
}

Download download;
Pull pull;

void progress_gap_ms(benchmark::State& state) {
  try {
    FakeBackOffice office;
    ::setenv("VORLEK_TRUST_FILE", office.ca_file().string().c_str(), 1);
    Branch branch(office);
    for (auto _ : state) {
      {
        BenchDir dir("vorlek-setup-bench");
        download = first_download(dir.path, office, branch);
      }
      BenchDir dir("vorlek-setup-bench");
      pull = change_pages(dir.path, office, branch);
    }
    state.counters["records"] = static_cast<double>(total_records());
    state.counters["progress_lines"] = static_cast<double>(download.progress_lines);
    state.counters["to_first_ms"] = download.to_first_ms;
    state.counters["after_last_ms"] = download.after_last_ms;
    state.counters["figure_ms"] = download.longest_gap_ms;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(progress_gap_ms)->Name("setup.progress_gap_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// Measured with the download above.
void first_download_ratio(benchmark::State& state) {
  for (auto _ : state) {
  }
  if (pull.total_ms <= 0) {
    state.SkipWithError("measured with setup.progress_gap_ms, which failed");
    return;
  }
  const double records = static_cast<double>(total_records());
  state.counters["download_us_per_record"] = download.total_ms * 1000 / records;
  state.counters["pull_us_per_record"] = pull.total_ms * 1000 / records;
  // Besides: the same in the driver's processor time, which a busy machine stretches less, as every page
  // also waits its turn on other threads.
  state.counters["download_cpu_us_per_record"] = download.cpu_ms * 1000 / records;
  state.counters["pull_cpu_us_per_record"] = pull.cpu_ms * 1000 / records;
  state.counters["figure_x"] = download.total_ms / pull.total_ms;
}
BENCHMARK(first_download_ratio)->Name("setup.first_download_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
