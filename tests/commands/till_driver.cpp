// A till without a window: the command plugin on a data folder, called by JSON lines on stdin and
// answering by JSON lines on stdout.
//
//   vorlek_till_driver <data folder> [--no-workers] [--no-log-files] [--min-free-disk-bytes N]
//                      [--secret-backend N] [--scale-simulator mettler8217] [--fake-hub]
//
// In:  {"id":1,"cmd":"state","args":{}}
// Out: {"id":1,"ok":<result>} or {"id":1,"error":<rejection>} as the answers come, and
//      {"channel":"vorlek://till-event","payload":{...}} for what is sent to the screens.
// An unreadable line answers {"id":null,"error":"<reason>"}. At the end of the input the driver waits for
// the running commands, stops the core and exits 0.
// --scale-simulator plays an 8217 scale weighing a steady 1.250 kg on a pseudo-terminal, listed among the
// serial ports the till offers.
// --fake-hub adds the commands of a store hub the driver runs on request (driver_hub.hpp).
#include <sys/utsname.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <expected>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>
#include <thread>

#include "commands/plugin.hpp"
#include "platform/extra_serial_port.hpp"
#include "records/bounded_json.hpp"
#include "records/json_reader.hpp"
#include "tests/commands/driver_hub.hpp"
#include "tests/support/scale_simulator.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Owns stdout: lines from any thread are queued and written in order by one thread, so a sender
// never waits on the pipe.
class LineWriter {
 public:
  LineWriter() : thread_([this] { run(); }) {}
  ~LineWriter() { finish(); }

  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    wake_.notify_one();
  }

  // Writes what is queued and ends the thread.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ || !lines_.empty(); });
      if (lines_.empty()) return;
      std::deque<std::string> batch = std::move(lines_);
      lines_.clear();
      lock.unlock();
      for (const auto& line : batch) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
      }
      std::fflush(stdout);
      lock.lock();
    }
  }

  std::mutex mutex_;  // guards lines_ and done_
  std::condition_variable wake_;
  std::deque<std::string> lines_;
  bool done_ = false;
  std::thread thread_;
};

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

struct Options {
  fs::path data_dir;
  bool workers = true;
  bool log_files = true;
  std::optional<std::uint64_t> min_free_disk_bytes;
  std::uint8_t secret_backend = 0;
  bool scale_simulator = false;
  bool fake_hub = false;
};

template <class N>
std::optional<N> number(std::string_view text) {
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<Options, std::string> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--no-workers") {
      options.workers = false;
    } else if (arg == "--no-log-files") {
      options.log_files = false;
    } else if (arg == "--min-free-disk-bytes" && has_value) {
      options.min_free_disk_bytes = number<std::uint64_t>(argv[++i]);
      if (!options.min_free_disk_bytes) return std::unexpected("--min-free-disk-bytes takes a whole number");
    } else if (arg == "--secret-backend" && has_value) {
      const auto backend = number<unsigned>(argv[++i]);
      if (!backend || *backend > 2) return std::unexpected("--secret-backend takes 0, 1 or 2");
      options.secret_backend = static_cast<std::uint8_t>(*backend);
    } else if (arg == "--scale-simulator" && has_value) {
      if (std::string_view(argv[++i]) != "mettler8217") return std::unexpected("--scale-simulator takes mettler8217");
      options.scale_simulator = true;
    } else if (arg == "--fake-hub") {
      options.fake_hub = true;
    } else if (!arg.starts_with("--") && options.data_dir.empty()) {
      options.data_dir = arg;
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  if (options.data_dir.empty()) return std::unexpected("a data folder is needed");
  return options;
}

std::string os_version() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return std::string(name.sysname) + " " + name.release;
}

struct Request {
  Json id;
  std::string cmd;
  Json args;
  std::string args_text;  // as the line has it
};

// The text of the line's last "args" member, so that the readers of record arguments see every key.
std::string args_text(const std::string& line) {
  json::Reader reader(line);
  std::string found;
  if (!reader.begin_object("a request")) return "";
  for (;;) {
    auto key = reader.next_key();
    if (!key || !*key) return found;
    if (**key == "args") {
      auto raw = reader.read_raw();
      if (!raw) return "";
      found = std::string(*raw);
    } else if (!reader.skip_value()) {
      return "";
    }
  }
}

std::expected<Request, std::string> read_request(const std::string& line) {
  auto parsed = json::parse_value(line);
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  Json value = std::move(*parsed);
  if (!value.is_object()) return std::unexpected("a line must be a JSON object");
  const auto id = value.find("id");
  if (id == value.end() || !(id->is_number() || id->is_string()))
    return std::unexpected("\"id\" must be a number or a text");
  const auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return std::unexpected("\"cmd\" must be a text");
  const auto args = value.find("args");
  if (args != value.end() && !args->is_null() && !args->is_object())
    return std::unexpected("\"args\" must be an object");
  const bool given = args != value.end() && !args->is_null();
  Json payload = given ? std::move(*args) : Json::object();
  return Request{std::move(*id), cmd->get<std::string>(), std::move(payload), given ? args_text(line) : ""};
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// An 8217 scale with 1.250 kg on it that takes a zero and a tare.
struct SimulatedScale {
  using Bytes = testing_support::ScaleSimulator::Bytes;
  using Chunks = std::vector<testing_support::ScaleSimulator::Chunk>;

  static Bytes frame(std::string_view text) {
    Bytes bytes{0x02};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0x0D);
    return bytes;
  }

  testing_support::ScaleSimulator scale{testing_support::mettler8217_request, [](const Bytes& request) {
                                          if (request == Bytes{'W'}) return Chunks{{frame("1.250")}};
                                          if (request == Bytes{'Z'}) return Chunks{{frame("?\x40")}};
                                          if (request == Bytes{'T', 0x0D}) return Chunks{{frame("?\x60")}};
                                          return Chunks{};
                                        }};
  platform::ExtraSerialPort listed{scale.port()};
};

}  // namespace

int main(int argc, char** argv) {
  // stdout carries the answers: the log goes to stderr (or to the files once the core starts them).
  spdlog::set_default_logger(spdlog::stderr_logger_mt("vorlek_till_driver"));
  const auto options = read_options(argc, argv);
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }

  std::optional<SimulatedScale> simulated_scale;
  if (options->scale_simulator) simulated_scale.emplace();

  LineWriter out;
  std::optional<driver_hub::DriverHub> hub;
  if (options->fake_hub) hub.emplace();
  commands::Shell shell;
  shell.local_data_dir = [dir = options->data_dir]() -> std::expected<fs::path, std::string> { return dir; };
  shell.emit = [&out](std::string_view channel, std::string payload) -> std::expected<void, std::string> {
    std::string line = "{\"channel\":" + compact(Json(std::string(channel))) + ",\"payload\":" + payload + "}";
    out.push(std::move(line));
    return {};
  };

  auto plugin = commands::init([opts = *options](fs::path dir) {
    till::HostConfig config;
    config.data_dir = std::move(dir);
    config.os_version = os_version();
    config.start_workers = opts.workers;
    config.file_logging = opts.log_files;
    if (opts.min_free_disk_bytes) config.min_free_disk_bytes = *opts.min_free_disk_bytes;
    config.secret_backend = opts.secret_backend;
    // A printer search lists local ports only: no multicast query and no sweep of the network.
    config.printer_discovery_seconds = 0;
    return config;
  });
  if (auto set = plugin->setup(shell); !set) {
    spdlog::error("failed to initialize plugin `{}`: {}", commands::Plugin::name, set.error());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (blank(line)) continue;
    auto request = read_request(line);
    if (!request) {
      out.push("{\"id\":null,\"error\":" + compact(Json(request.error())) + "}");
      continue;
    }
    const std::string id = compact(request->id);
    if (hub && driver_hub::DriverHub::handles(request->cmd)) {
      const auto answer = hub->invoke(request->cmd, request->args);
      out.push("{\"id\":" + id + (answer.ok ? ",\"ok\":" + answer.text : ",\"error\":" + compact(Json(answer.text))) +
               "}");
      continue;
    }
    commands::Invoke invoke{
        request->cmd, std::move(request->args),
        commands::Reply(
            request->cmd,
            [&out, id](std::string text) { out.push("{\"id\":" + id + ",\"ok\":" + text + "}"); },
            [&out, id](Json rejection) { out.push("{\"id\":" + id + ",\"error\":" + compact(rejection) + "}"); }),
        std::move(request->args_text)};
    if (!plugin->invoke_handler(invoke)) invoke.reply.reject(commands::not_found_text(invoke.command));
  }

  plugin->finish();
  plugin.reset();
  hub.reset();
  out.finish();
  return 0;
}
