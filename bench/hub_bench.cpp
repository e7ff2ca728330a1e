// The store hub under its long polls, on 127.0.0.1 with the in-till hub's two worker threads and a store of its
// own. Fan-out: 50 pollers on connections of their own (10 kitchen screens, one station each, and 40 tills
// following the ticket states), each waiting 20 s; once every one has waited 100 ms unanswered (or after 10 s), a
// till posts a ticket that needs the screen of the next station, and the round's time runs from sending it until
// the 40 tills and that screen hold answers carrying it. 200 rounds, or as many as 3 minutes hold, their 95th
// percentile; the baseline is the same with one till polling and a ticket that needs no screen. Each device
// connects from a loopback address of its own, as on a branch's network; the same fan-out again with every
// device on 127.0.0.1, against a hub whose limit per address holds the 51 connections (at the default of 32 the
// 33rd is refused while the others poll). Then the signed-request layer in process: the median of its checks of
// one signed 1 KiB POST (headers, timestamp, body, store step, signature, a replay guard holding 5,000 live
// entries), and apart from them the seen record it writes (the layer queues it; here it is written at once,
// alone). The two fan-outs from an address per device are measured again under attacks of the attack rig
// (bench/hub_attack.hpp), each from loopback addresses of its own: peers that never read (64 addresses of
// 127.0.0.2 to 127.0.0.65 with 8 connections each, sending requests without end; the figures "attacked"), a
// TLS handshake storm (600 addresses, "storm"), unsigned health requests over HTTP/1.1 and HTTP/2 ("health",
// "health_h2"), records held after their first bytes ("partial"), connections that send nothing ("silent") and
// handshakes left before their Finished ("hello"); VORLEK_HUB_BENCH_ATTACKS names others instead (a
// comma-separated list of the rig's shapes, e.g. "noread,storm,storm-h2"). A device whose connection the hub cuts, refuses or
// answers busy connects again and asks again (signed anew); each time is counted, and the count of each set of
// fan-outs is a figure of its own (hub.fanout_cuts for the quiet ones).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.hpp"
#include "hub_attack.hpp"
#include "hub_branch.hpp"
#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "hub/awaitable.hpp"
#include "hub/hub_thread.hpp"
#include "hub/layer.hpp"
#include "hub_link/lan_auth.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::must;
using tcp = asio::ip::tcp;

using namespace hub_branch;
constexpr int kRounds = 200;
constexpr auto kQuiet = std::chrono::milliseconds(100);
constexpr auto kQuietMost = std::chrono::seconds(10);
// A fan-out's rounds end after this long, however many are done: their p95 is its figure.
constexpr auto kFanoutMost = std::chrono::minutes(3);
constexpr int kAuthRuns = 2'001;
constexpr int kLiveNonces = 5'000;
// A device connects again this long after the hub has cut, refused or answered busy its connection, and gives up
// after a minute without one.
constexpr auto kAgain = std::chrono::milliseconds(100);
constexpr auto kGiveUp = std::chrono::minutes(1);

// Each figure until it is taken: not a number, and why it could not be taken once that is known.
constexpr double NOT_TAKEN = std::numeric_limits<double>::quiet_NaN();
double fanout_p95_ms = NOT_TAKEN;
double fanout_1_p95_ms = NOT_TAKEN;
double fanout_one_address_p95_ms = NOT_TAKEN;
double fanout_cuts = NOT_TAKEN;
double auth_median_us = NOT_TAKEN;
double seen_median_us = NOT_TAKEN;
std::string fanout_failure;  // of the quiet fan-outs and the one from one address
std::string layer_failure;

using Stream = beast::ssl_stream<beast::tcp_stream>;

struct Round {
  std::string ticket;
  std::string station;
  int waiting_for = 0;
  std::set<std::string> reached;  // a delivery stamp sends the ticket to the tills a second time
  Clock::time_point done;
  std::shared_ptr<asio::steady_timer> finished;
};

struct Poller {
  std::string device;
  std::optional<std::string> station;  // a screen's; none for a till
  std::int64_t cursor = 0;
  // Has read the answer to its first ask, which waits for nothing: what the store held before (the earlier
  // runs' tickets, a large answer for each poller at once) is no part of a round.
  bool caught_up = false;
  bool waiting = false;
  Clock::time_point sent{};
};

class Fanout {
 public:
  Fanout(int run, std::uint16_t port, int tills, int screens, bool needs_screen, bool one_address = false)
      : tls_(asio::ssl::context::tls_client),
        run_(run),
        port_(port),
        needs_screen_(needs_screen),
        one_address_(one_address) {
    tls_.set_verify_mode(asio::ssl::verify_none);
    for (int i = 0; i < screens; ++i) pollers_.push_back(Poller{screen_uuid(i), station_uuid(i)});
    for (int i = 0; i < tills; ++i) pollers_.push_back(Poller{till_uuid(i), std::nullopt});
  }

  std::vector<double> run(int rounds) {
    asio::co_spawn(io_, drive(rounds), [this](std::exception_ptr failure) { failed(failure); });
    io_.run();
    if (failure_) std::rethrow_exception(failure_);
    return times_;
  }
  // The times the hub cut, refused or answered busy one of the devices' connections.
  int cuts() const { return cuts_; }

 private:
  void failed(std::exception_ptr failure) {
    if (!failure || failure_) return;
    failure_ = failure;
    io_.stop();
  }

  // Device n from 127.0.1.(n + 1), as each till and screen has an address of its own on a branch's network (the
  // hub holds a peer address to a few connections); or every device from 127.0.0.1.
  asio::awaitable<std::unique_ptr<Stream>> connect(int device) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (const auto began = Clock::now(); Clock::now() - began < kGiveUp;) {
      auto stream = std::make_unique<Stream>(co_await asio::this_coro::executor, tls_);
      const tcp::endpoint hub(asio::ip::make_address("127.0.0.1"), port_);
      auto& socket = beast::get_lowest_layer(*stream).socket();
      boost::system::error_code error;
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(
          one_address_ ? hub.address().to_v4() : asio::ip::address_v4(0x7F000101u + static_cast<unsigned>(device)), 0));
      co_await socket.async_connect(hub, asio::redirect_error(asio::use_awaitable, error));
      if (!error) socket.set_option(tcp::no_delay(true), error);
      if (!error)
        co_await stream->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
      if (!error) co_return stream;
      ++cuts_;
      pause.expires_after(kAgain);
      co_await pause.async_wait(asio::use_awaitable);
    }
    throw std::runtime_error("the hub took no connection of device " + std::to_string(device) + " for a minute");
  }

  // The hub's answer; none when it cut the connection or answered busy, which is counted, and the connection is
  // let go.
  asio::awaitable<std::optional<nlohmann::json>> ask(std::unique_ptr<Stream>& stream, beast::flat_buffer& buffer,
                                                     const std::string& request) {
    try {
      co_await asio::async_write(*stream, asio::buffer(request), asio::use_awaitable);
      http::response<http::string_body> answer;
      co_await http::async_read(*stream, buffer, answer, asio::use_awaitable);
      if (answer.result_int() < 300) co_return nlohmann::json::parse(answer.body());
      if (answer.result() != http::status::service_unavailable)
        throw std::runtime_error("hub answered " + answer.body());
    } catch (const boost::system::system_error&) {
    }
    ++cuts_;
    stream.reset();
    buffer.clear();
    asio::steady_timer pause(co_await asio::this_coro::executor, kAgain);
    co_await pause.async_wait(asio::use_awaitable);
    co_return std::nullopt;
  }

  asio::awaitable<void> poll(Poller& poller) {
    const int device = static_cast<int>(&poller - pollers_.data()) + 1;
    std::unique_ptr<Stream> stream;
    beast::flat_buffer buffer;
    while (!stopping_) {
      if (!stream) stream = co_await connect(device);
      const std::string since = "since=" + std::to_string(poller.cursor) + (poller.caught_up ? "&wait=20" : "&wait=0");
      const std::string target = poller.station ? "/hub/v1/tickets?stations=" + *poller.station + "&" + since
                                                : "/hub/v1/tickets/states?" + since;
      poller.sent = Clock::now();
      poller.waiting = true;
      const auto answer = co_await ask(stream, buffer, signed_head("GET", target, poller.device, {}));
      poller.waiting = false;
      if (!answer) continue;
      poller.caught_up = true;
      poller.cursor = (*answer)["seq"].get<std::int64_t>();
      for (const auto& ticket : (*answer)["tickets"])
        if (round_ && ticket["uuid"] == round_->ticket && (!poller.station || poller.station == round_->station)) {
          if (round_->reached.insert(poller.device).second && --round_->waiting_for == 0) {
            round_->done = Clock::now();
            round_->finished->cancel();
          }
          break;
        }
    }
  }

  bool quiet() const {
    const auto now = Clock::now();
    for (const auto& p : pollers_)
      if (!p.caught_up || !p.waiting || now - p.sent < kQuiet) return false;
    return true;
  }

  asio::awaitable<void> drive(int rounds) {
    auto executor = co_await asio::this_coro::executor;
    for (auto& poller : pollers_)
      asio::co_spawn(executor, poll(poller), [this](std::exception_ptr failure) { failed(failure); });
    std::unique_ptr<Stream> poster;
    beast::flat_buffer buffer;
    asio::steady_timer pause(executor);
    const auto began = Clock::now();
    for (int r = 0; r < rounds && Clock::now() - began < kFanoutMost; ++r) {
      // A hub that keeps cutting its pollers may never have them all waiting: the round starts anyway after a
      // while, and those connecting again take the ticket when they ask.
      for (const auto asked = Clock::now(); !quiet() && Clock::now() - asked < kQuietMost;) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::use_awaitable);
      }
      const int station = r % std::max<int>(1, screens());
      // Each fan-out its own tickets: the hub would answer a uuid it holds as repeated, and wake nobody.
      const std::string uuid = "0192f0a3-0000-7000-" + std::to_string(8000 + run_) + "-" +
                               std::to_string(100'000'000'000 + r);
      const std::string body =
          nlohmann::json{{"uuid", uuid},
                         {"sale_uuid", "0192f0a2-0000-7000-8000-000000000001"},
                         {"station_uuid", station_uuid(station)},
                         {"station_name", "Station"},
                         {"kind", "order"},
                         {"place", "T1"},
                         {"waiter_name", "Achieng Otieno"},
                         {"sent_at", time_util::now_ms()},
                         {"needs_screen", needs_screen_},
                         {"lines", {{{"line_uuid", "l-" + std::to_string(r)}, {"name", "Burger"}, {"quantity", "1"}}}}}
              .dump();
      round_.emplace(Round{uuid, station_uuid(station), tills() + (needs_screen_ ? 1 : 0), {}, {},
                           std::make_shared<asio::steady_timer>(executor, Clock::time_point::max())});
      const auto started = Clock::now();
      // Posted again after a cut: the hub answers a ticket it already holds as repeated.
      for (bool posted = false; !posted;) {
        if (!poster) poster = co_await connect(0);
        posted = (co_await ask(poster, buffer, signed_head("POST", "/hub/v1/tickets", kPoster, body))).has_value();
      }
      if (round_->waiting_for > 0) {
        boost::system::error_code ignored;
        co_await round_->finished->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      times_.push_back(std::chrono::duration<double, std::milli>(round_->done - started).count());
      round_.reset();
    }
    stopping_ = true;
    io_.stop();
  }

  int screens() const {
    int n = 0;
    for (const auto& p : pollers_) n += p.station ? 1 : 0;
    return n;
  }
  int tills() const { return static_cast<int>(pollers_.size()) - screens(); }

  asio::io_context io_;
  asio::ssl::context tls_;
  int run_;
  std::uint16_t port_;
  bool needs_screen_;
  bool one_address_;
  std::vector<Poller> pollers_;
  std::optional<Round> round_;
  bool stopping_ = false;
  std::vector<double> times_;
  int cuts_ = 0;
  std::exception_ptr failure_;
};

// The fan-outs under one of the attack rig's shapes.
struct Attacked {
  std::string name;  // of the figures: the shape's, "attacked" for peers that never read
  hub_attack::Attack attack;
  double fanout_p95_ms = NOT_TAKEN;
  double fanout_1_p95_ms = NOT_TAKEN;
  double cuts = NOT_TAKEN;
  std::string failure;
};

// The shapes VORLEK_HUB_BENCH_ATTACKS names; unless it is set, those of the comment at the top.
std::vector<Attacked>& attacked() {
  static std::vector<Attacked> under = [] {
    const char* asked = std::getenv("VORLEK_HUB_BENCH_ATTACKS");
    std::istringstream names(asked ? asked : "noread,storm,health,health-h2,partial,silent,hello");
    std::vector<Attacked> found;
    for (std::string name; std::getline(names, name, ',');) {
      const auto& shapes = hub_attack::shapes();
      const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.name == name; });
      if (shape == shapes.end()) {
        std::fprintf(stderr, "VORLEK_HUB_BENCH_ATTACKS: the attack rig has no attack %s\n", name.c_str());
        std::exit(2);
      }
      std::replace(name.begin(), name.end(), '-', '_');
      Attacked under;
      under.name = name == "noread" ? "attacked" : name;
      under.attack = shape->attack;
      found.push_back(std::move(under));
    }
    return found;
  }();
  return under;
}

double p95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(values.size()))) - 1];
}

// The hub on a free port of 127.0.0.1, its limit per address as given.
server::HubThread spawn_hub(const std::shared_ptr<till::Till>& core, std::size_t per_peer, std::uint16_t& port) {
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.announce = false;
  config.connections.per_peer = per_peer;
  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  config.on_listening = [listening](std::uint16_t bound) { listening->set_value(bound); };
  auto hub = server::spawn_hub_thread(core, config);
  if (!hub) throw std::runtime_error(hub.error().message());
  port = listening->get_future().get();
  return std::move(*hub);
}

void stop_hub(server::HubThread& hub) {
  if (auto stopped = server::stop_hub_thread(hub); !stopped) throw std::runtime_error(stopped.error().message());
}

// One server run, at the default limits, for the fan-outs from an address per device; another for the one from
// one address.
void measure_fanout() {
  BenchDir dir("vorlek-hub-bench");
  auto core = hub_core(dir.path);
  std::uint16_t port = 0;
  auto hub = spawn_hub(core, server::ConnectionLimits{}.per_peer, port);
  int run = 0;
  // One fan-out's p95, its cuts added to `cuts`; its connections closed after it.
  const auto fanout = [&](bool baseline, double& cuts, bool one_address = false) {
    Fanout measured(run++, port, baseline ? 1 : kTills, baseline ? 0 : kScreens, !baseline, one_address);
    const auto times = measured.run(kRounds);
    if (static_cast<int>(times.size()) < kRounds)
      std::fprintf(stderr, "fan-out %d: %zu of %d rounds within the time allowed\n", run - 1, times.size(), kRounds);
    cuts += measured.cuts();
    return p95(times);
  };
  // The baseline first: its one poll left waiting at the end costs the fan-out nothing.
  double cuts = 0;
  fanout_1_p95_ms = fanout(true, cuts);
  fanout_p95_ms = fanout(false, cuts);
  // An attack whose fan-outs cannot be measured leaves its figures untaken, and the next is measured.
  for (auto& under : attacked()) {
    try {
      hub_attack::Attacker attack(port, under.attack);
      // Until the attack's peers are all in place, or for 10 s.
      for (const auto end = Clock::now() + std::chrono::seconds(10);
           attack.connected() < under.attack.addresses * under.attack.per_address && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      double attacked_cuts = 0;
      under.fanout_1_p95_ms = fanout(true, attacked_cuts);
      under.fanout_p95_ms = fanout(false, attacked_cuts);
      under.cuts = attacked_cuts;
    } catch (const std::exception& e) {
      under.failure = e.what();
    }
  }
  stop_hub(hub);
  auto one = spawn_hub(core, 2 * (kTills + kScreens + 1), port);
  fanout_one_address_p95_ms = fanout(false, cuts, true);
  fanout_cuts = cuts;
  stop_hub(one);
}

class HeldExchange final : public server::Exchange {
 public:
  asio::awaitable<bool> read_body(std::size_t limit) override { co_return request.body.size() <= limit; }
  bool body_read() const override { return true; }
};

server::Request signed_post(const std::string& body) {
  server::Request request;
  request.method = "POST";
  request.target = "/hub/v1/tickets";
  request.body = body;
  request.peer_address = "10.0.0.21";
  const std::string nonce = fresh_nonce();
  const std::int64_t now = time_util::now_ms();
  const lan_auth::SignedRequest parts{"POST", "/hub/v1/tickets", "", body, kPoster, nonce, {}, now};
  request.headers = {{"x-vorlek-device", kPoster},
                     {"x-vorlek-timestamp", std::to_string(now)},
                     {"x-vorlek-nonce", nonce},
                     {"x-vorlek-signature", lan_auth::signature(parts, branch_secret())},
                     {"x-vorlek-app-version", "2.0.1"},
                     {"content-type", "application/json"}};
  return request;
}

void measure_layer() {
  BenchDir dir("vorlek-hub-auth-bench");
  auto core = hub_core(dir.path);
  server::BlockingPool pool(4);
  server::HubServerState state(core, std::make_shared<server::UnconfiguredEtimsLink>(), nullptr, "2.0.1", pool);
  const std::int64_t now = time_util::now_ms();
  for (int i = 0; i < kLiveNonces; ++i)
    if (!state.nonces.check(till_uuid(i % kTills), fresh_nonce(), now, now))
      throw std::runtime_error("the replay guard refused a fresh nonce");
  const std::string body(1024, 'x');
  std::vector<server::Request> requests;
  for (int i = 0; i < kAuthRuns; ++i) requests.push_back(signed_post(body));

  asio::io_context io;
  std::vector<double> checks;
  std::vector<double> seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto& request : requests) {
          HeldExchange exchange;
          exchange.request = std::move(request);
          auto started = Clock::now();
          auto caller = co_await server::check_request(state, exchange);
          checks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
          if (!caller) throw std::runtime_error("refused: " + caller.error().body);
          started = Clock::now();
          server::note_caller(state, exchange.request, *caller);
          auto write = [seen = state.seen] { seen->flush(); };
          co_await state.blocking.run(std::move(write));
          seen.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }
      },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  io.run();
  auth_median_us = bench_store::median(checks);
  seen_median_us = bench_store::median(seen);
}

// A figure measured by an earlier benchmark's run, reported under a name of its own; one that could not be taken
// is an error, with why when that is known.
void figure(benchmark::State& state, const double* value, const char* counter, const std::string* failure) {
  for (auto _ : state) benchmark::DoNotOptimize(*value);
  if (std::isnan(*value)) {
    state.SkipWithError(("not taken: " + (failure->empty() ? std::string("its measurement ended early") : *failure))
                            .c_str());
    return;
  }
  state.counters[counter] = *value;
}

void fanout_p95(benchmark::State& state) {
  for (auto _ : state) {
    try {
      measure_fanout();
    } catch (const std::exception& e) {
      fanout_failure = e.what();
    }
  }
  if (std::isnan(fanout_p95_ms)) {
    state.SkipWithError(("not taken: " + fanout_failure).c_str());
    return;
  }
  state.counters["figure_ms"] = fanout_p95_ms;
}
BENCHMARK(fanout_p95)->Name("hub.fanout_p95_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(figure, fanout_1, &fanout_1_p95_ms, "figure_ms", &fanout_failure)
    ->Name("hub.fanout_1_p95_ms")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(figure, fanout_one_address, &fanout_one_address_p95_ms, "figure_ms", &fanout_failure)
    ->Name("hub.fanout_one_address_p95_ms")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(figure, fanout_cuts, &fanout_cuts, "figure_cuts", &fanout_failure)
    ->Name("hub.fanout_cuts")->Iterations(1)->Unit(benchmark::kMillisecond);

// Each attack's figures, in the order of the list.
const bool attacked_figures = [] {
  for (auto& under : attacked()) {
    const std::pair<std::string, const double*> figures[] = {{"hub.fanout_1_p95_" + under.name + "_ms", &under.fanout_1_p95_ms},
                                                             {"hub.fanout_p95_" + under.name + "_ms", &under.fanout_p95_ms}};
    for (const auto& [name, value] : figures)
      benchmark::RegisterBenchmark(name.c_str(), figure, value, "figure_ms", &under.failure)
          ->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("hub.fanout_cuts_" + under.name).c_str(), figure, &under.cuts, "figure_cuts",
                                 &under.failure)
        ->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

void auth(benchmark::State& state) {
  for (auto _ : state) {
    try {
      measure_layer();
    } catch (const std::exception& e) {
      layer_failure = e.what();
    }
  }
  if (std::isnan(auth_median_us)) {
    state.SkipWithError(("not taken: " + layer_failure).c_str());
    return;
  }
  state.counters["figure_us"] = auth_median_us;
}
BENCHMARK(auth)->Name("hub.auth_us")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(figure, seen_record, &seen_median_us, "figure_us", &layer_failure)
    ->Name("hub.seen_us")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
