// The hub under attack, as the tills see it. Each run starts a fresh hub (this program in its serve mode, on a store
// of its own, on as many threads as the hub program) in a memory cgroup of its own when it can make one, then attacks
// it from loopback addresses of its own while two tills check the hub once a second: a new one, each check from an
// address the hub has never seen, offering the till hello as the tills' client does and never signing in between,
// and a known one, from its one address, that signed a post before the attack. Their checks: HTTP/2 health, a
// signed 4 KB HTTP/2 ticket post, HTTP/1.1 health, and libcurl's HTTP/1.1 health with the till's 2 s to connect,
// each answered within 5 s or not. After the run the hub is sent SIGTERM. Per run it prints the share of each
// till's checks answered, the most the hub's sockets held unsent, the hub's resident peak and what it holds 5 s after
// the attack has gone, its cgroup's peak, how long SIGTERM took, and the attack's TLS handshakes a second. The shapes
// are bench/hub_attack.hpp's.
//
//   vorlek_hub_attack [--attack noread|ping|settings|window|slowread|pipelined|silent|storm|storm-h2|health|
//                               health-h2|partial|hello|all]
//                    [--runs 3] [--seconds 30] [--memory-mb 300] [--hub-threads N] [--addresses N]
//                    [--per-address N] [--attack-threads N] [--cycle N] [--tls 1.2|1.3] [--cores LIST] [--busy N]
//                    [--attack-cores LIST] [--hello yes|no] [--restart yes|bare|no]
//   (--addresses, --per-address and --attack-threads change the shapes' own numbers; --cycle N has each connection
//   come from the next of N addresses in turn, --addresses of them at once; --tls has the attack speak that version
//   alone; --cores pins the hub, on as many threads as the list has cores unless --hub-threads says otherwise, and
//   --busy N loops that keep those cores busy, as on a till that hosts the hub; --attack-cores pins the attack; a
//   LIST is as taskset's, 0-2,5; --hello no has the new till offer no till hello; --restart yes restarts the hub on
//   its folder halfway through the attack as the service manager does with the hub's socket unit: the rig holds the
//   listening socket and hands it to each hub process, so that connections made while no hub runs wait in its
//   backlog; --restart bare restarts it with each hub binding its own)
//   vorlek_hub_attack serve FOLDER THREADS PORT   (the hub of a run; prints "listening PORT"; with
//   VORLEK_MEM_TRACE=FILE in the environment it writes to FILE, twice a second, its resident memory, the
//   allocator's MB in its arenas, in use and free, and its open descriptors)
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>

#include <curl/curl.h>
#include <mutex>
#include <thread>

#include "bench_store.hpp"
#include "hub_link/till_hello.hpp"
#include "records/time_util.hpp"
#include "hub/handed_listener.hpp"
#include "hub/holds.hpp"
#include "hub/open_files.hpp"
#include "hub/server.hpp"
#include "hub/stop_signal.hpp"
#include "hub_attack.hpp"
#include "hub_branch.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using hub_attack::Attack;
using hub_attack::Shape;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kCheckLimit = std::chrono::seconds(5);
constexpr auto kSettle = std::chrono::seconds(5);

int serve(const fs::path& folder, int threads, std::uint16_t port) {
  // The allocator as the hub program sets it up.
  server::FreedMemory::few_arenas();
  const std::optional<int> handed = server::take_handed_listener().descriptor;
  // A store of its own at each start, in the folder that keeps what the hub learns between its starts.
  const fs::path store = folder / ("store-" + std::to_string(::getpid()));
  fs::create_directories(store);
  auto core = hub_branch::hub_core(store, folder);
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = port;
  config.handed_listener = handed;
  config.announce = false;
  config.workers = static_cast<std::size_t>(threads);
  config.on_listening = [](std::uint16_t port) { std::printf("listening %u\n", port), std::fflush(stdout); };
  asio::io_context io(threads);
  auto [sender, receiver] = server::stop_signal();
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&sender](const boost::system::error_code&, int) { sender.publish(true); });
  bool served = false;
  asio::co_spawn(io, server::serve(std::move(config), core, std::move(receiver)),
                 [&](std::exception_ptr failure, std::expected<void, server::ServerError> result) {
                   served = !failure && result.has_value();
                   signals.cancel();
                   // As the hub program does: what is left is dropped with the runtime.
                   io.stop();
                 });
  std::vector<std::thread> workers;
  if (const char* trace = std::getenv("VORLEK_MEM_TRACE"))
    std::thread([path = std::string(trace)] {  // to the process's end
      std::FILE* out = std::fopen(path.c_str(), "w");
      const auto start = Clock::now();
      while (out) {
        const auto info = ::mallinfo2();
        std::size_t fds = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++fds;
        std::ifstream status("/proc/self/status");
        std::string line, rss;
        while (std::getline(status, line)) if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
        std::fprintf(out, "%.1f rss=%s arena=%zu mmap=%zu used=%zu free=%zu fds=%zu\n",
                     std::chrono::duration<double>(Clock::now() - start).count(), rss.c_str(), info.arena >> 20,
                     info.hblkhd >> 20, info.uordblks >> 20, info.fordblks >> 20, fds);
        std::fflush(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }).detach();
  for (int i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& w : workers) w.join();
  server::end_store_pool(io);
  return served ? 0 : 1;
}

// The memory cgroup a run's hub goes into: below this process's own, v1 or v2, as the machine mounts them.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::size_t limit) {
    std::ifstream own("/proc/self/cgroup");
    std::string line;
    fs::path base;
    while (std::getline(own, line)) {
      const auto first = line.find(':'), second = line.find(':', first + 1);
      const std::string kinds = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
      if (kinds == "memory") base = fs::path("/sys/fs/cgroup/memory") / path.substr(1), v1_ = true;
      if (kinds.empty() && base.empty() && fs::exists("/sys/fs/cgroup/cgroup.controllers"))
        base = fs::path("/sys/fs/cgroup") / path.substr(1);
    }
    if (base.empty()) return;
    const fs::path made = base / ("vorlek-hub-attack-" + std::to_string(::getpid()));
    std::error_code error;
    if (!fs::create_directory(made, error)) return;
    if (!put(made / (v1_ ? "memory.limit_in_bytes" : "memory.max"), std::to_string(limit))) {
      fs::remove(made, error);
      return;
    }
    path_ = made;
  }
  ~MemoryCgroup() {
    if (path_.empty()) return;
    // Its process has ended; the kernel may take a moment to let the group go.
    for (int i = 0; i < 50 && ::rmdir(path_.c_str()) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool made() const { return !path_.empty(); }
  // From the child, before it runs the hub.
  void join() const {
    if (!path_.empty()) put(path_ / "cgroup.procs", "0");
  }
  std::optional<double> peak_mb() const {
    std::ifstream in(path_ / (v1_ ? "memory.max_usage_in_bytes" : "memory.peak"));
    double bytes = 0;
    if (path_.empty() || !(in >> bytes)) return std::nullopt;
    return bytes / 1e6;
  }

 private:
  static bool put(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }
  fs::path path_;
  bool v1_ = false;
};

// The listening socket a run holds across its hub's restarts, as the service manager's socket unit does: on
// 127.0.0.1, a free port.
class HeldListener {
 public:
  HeldListener() {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor_, SOMAXCONN) != 0 ||
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the held listening socket");
    port_ = ntohs(address.sin_port);
  }
  HeldListener(const HeldListener&) = delete;
  HeldListener& operator=(const HeldListener&) = delete;
  ~HeldListener() { ::close(descriptor_); }
  int descriptor() const { return descriptor_; }
  std::uint16_t port() const { return port_; }

 private:
  int descriptor_ = -1;
  std::uint16_t port_ = 0;
};

// The hub of one run, in its own process; handed the held listening socket when there is one.
class HubProcess {
 public:
  HubProcess(const fs::path& folder, int threads, const MemoryCgroup& cgroup, const std::vector<int>& cores,
             std::uint16_t port, const HeldListener* held = nullptr) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    // Made before the fork: the child of a process with threads runs only async-signal-safe calls until exec.
    const std::string self = fs::read_symlink("/proc/self/exe"), dir = folder.string(), n = std::to_string(threads),
                      p = std::to_string(held ? held->port() : port);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("LISTEN_")) environment.emplace_back(*e);
    if (held) environment.emplace_back("LISTEN_FDS=1");
    std::array<char, 32> listen_pid{};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    if (held) envp.push_back(listen_pid.data());
    envp.push_back(nullptr);
    std::array<const char*, 6> argv{self.c_str(), "serve", dir.c_str(), n.c_str(), p.c_str(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      cgroup.join();
      hub_attack::pin_to(cores);
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (held) {
        // The descriptor at 3 without close-on-exec, and LISTEN_PID the child's own, as the manager hands it.
        if (held->descriptor() == server::FIRST_HANDED_DESCRIPTOR)
          ::fcntl(held->descriptor(), F_SETFD, 0);
        else
          ::dup2(held->descriptor(), server::FIRST_HANDED_DESCRIPTOR);
        char digits[16];
        int count = 0;
        for (auto pid = static_cast<unsigned long>(::getpid()); pid != 0 || count == 0; pid /= 10)
          digits[count++] = static_cast<char>('0' + pid % 10);
        std::memcpy(listen_pid.data(), "LISTEN_PID=", 11);
        for (int i = 0; i < count; ++i) listen_pid[11 + i] = digits[count - 1 - i];
      }
      ::execve(self.c_str(), const_cast<char* const*>(argv.data()), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* said = ::fdopen(out[0], "r");
    char line[128] = {};
    unsigned listening = 0;
    while (listening == 0 && std::fgets(line, sizeof line, said) != nullptr)
      std::sscanf(line, "listening %u", &listening);
    std::fclose(said);
    if (listening == 0) throw std::runtime_error("the hub did not start");
    port_ = static_cast<std::uint16_t>(listening);
  }
  ~HubProcess() {
    if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  // SIGTERM; how long it took to end, and its exit status.
  std::pair<double, int> stop() {
    const auto asked = Clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return {std::chrono::duration<double>(Clock::now() - asked).count(), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool ended_ = false;
};

// What the hub's sockets hold unsent (the sum of their send queues, and the largest), and the hub's resident memory,
// sampled.
class Sampler {
 public:
  Sampler(std::uint16_t port, pid_t pid)
      : thread_([this, port, pid] {
          while (!stopping_) {
            const Unsent now = unsent(port);
            unsent_peak_ = std::max(unsent_peak_.load(), now.sum);
            largest_peak_ = std::max(largest_peak_.load(), now.largest);
            resident_peak_ = std::max(resident_peak_.load(), resident_kb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
          }
        }) {}
  ~Sampler() {
    stopping_ = true;
    thread_.join();
  }
  double unsent_peak_mb() const { return static_cast<double>(unsent_peak_.load()) / 1e6; }
  double largest_peak_kb() const { return static_cast<double>(largest_peak_.load()) / 1e3; }
  double resident_peak_mb() const { return static_cast<double>(resident_peak_.load()) / 1e3; }

  static std::uint64_t resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
  }

 private:
  struct Unsent {
    std::uint64_t sum = 0;
    std::uint64_t largest = 0;
  };
  // The hub's own sockets are those on 127.0.0.1 and its port: an attacker's, bound to an address of its own,
  // may be given the same port number by the kernel, and what it holds unsent is the attacker's.
  static Unsent unsent(std::uint16_t port) {
    Unsent found;
    char v4[16], v6[40];
    std::snprintf(v4, sizeof v4, "0100007F:%04X", port);
    std::snprintf(v6, sizeof v6, "0000000000000000FFFF00000100007F:%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, address, remote, state, queues;
        fields >> number >> address >> remote >> state >> queues;
        if ((address != v4 && address != v6) || state == "0A") continue;
        const std::uint64_t queued = std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
        found.sum += queued;
        found.largest = std::max(found.largest, queued);
      }
    }
    return found;
  }
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> unsent_peak_{0};
  std::atomic<std::uint64_t> largest_peak_{0};
  std::atomic<std::uint64_t> resident_peak_{0};
  std::thread thread_;
};

// Threads that keep some cores busy with work of their own for as long as they live.
class BusyLoops {
 public:
  BusyLoops(int count, const std::vector<int>& cores) {
    for (int i = 0; i < count; ++i)
      loops_.emplace_back([this, cores] {
        hub_attack::pin_to(cores);
        std::uint64_t x = 1;
        while (!stopping_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1442695040888963407u;
        sink_ += x;
      });
  }
  ~BusyLoops() {
    stopping_ = true;
    for (auto& loop : loops_) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> loops_;
};

// "0-2,5" as a list of cores.
std::vector<int> core_list(const std::string& text) {
  std::vector<int> cores;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    const auto dash = part.find('-');
    const int from = std::stoi(part.substr(0, dash)), to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
    for (int core = from; core <= to; ++core) cores.push_back(core);
  }
  return cores;
}

// A till's ticket of about 4 KB, new at each call.
std::string ticket_body() {
  static std::atomic<std::uint64_t> next{1};
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < 24; ++i)
    lines.push_back({{"line_uuid", "l-" + std::to_string(i)},
                     {"name", "Nyama choma platter"},
                     {"quantity", "1"},
                     {"note", std::string(100, 'n')}});
  return nlohmann::json{{"uuid", "0192f0a4-0000-7000-8000-" + std::to_string(100'000'000'000 + next++)},
                        {"sale_uuid", "0192f0a2-0000-7000-8000-000000000001"},
                        {"station_uuid", hub_branch::station_uuid(0)},
                        {"station_name", "Station"},
                        {"kind", "order"},
                        {"place", "T1"},
                        {"waiter_name", "Achieng Otieno"},
                        {"sent_at", time_util::now_ms()},
                        {"lines", lines}}
      .dump();
}

// The till hello for a connection from `from`, as the tills' own client makes it.
std::vector<std::uint8_t> hello_for(const asio::ip::address_v4& from) {
  return hub_link::till_hello(hub_branch::branch_secret(), from.to_string(), time_util::now_ms()).value();
}

int hello_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Adds the hello a connection's SSL carries (ex data, or the context's argument) to its ClientHello.
int add_hello(SSL* ssl, unsigned, unsigned, const unsigned char** out, std::size_t* length, X509*, std::size_t, int*,
              void* argument) {
  const auto* hello = static_cast<const std::vector<std::uint8_t>*>(argument ? argument
                                                                              : SSL_get_ex_data(ssl, hello_index()));
  if (hello == nullptr || hello->empty()) return 0;
  *out = hello->data();
  *length = hello->size();
  return 1;
}

// A till: its checks once a second, one after another, each on a connection of its own: HTTP/2 health, a signed 4
// KB HTTP/2 ticket post, HTTP/1.1 health and, beside them, libcurl's HTTP/1.1 health with the till's 2 s limit to
// connect, each answered within 5 s or not. A new till makes each check from an address the hub has never seen and
// never signs in between; a known one makes them all from its one address.
class Till {
 public:
  enum Check { H2Health, H2Post, H1Health, Curl };
  static constexpr int kChecks = 4;
  static constexpr const char* kNames[] = {"HTTP/2 health", "signed 4 KB HTTP/2 POST", "HTTP/1.1 health",
                                           "curl health"};

  // From 127.0.0.0 + `first` on when new, else from it alone; the till hello offered when `hello`.
  Till(std::uint16_t port, std::uint32_t first, bool fresh, bool hello)
      : port_(port), next_(first), fresh_(fresh), hello_(hello), tls_(asio::ssl::context::tls_client) {
    tls_.set_verify_mode(asio::ssl::verify_none);
    if (hello)
      SSL_CTX_add_custom_ext(tls_.native_handle(), hub_link::TILL_HELLO_EXTENSION, SSL_EXT_CLIENT_HELLO, &add_hello,
                             nullptr, nullptr, nullptr, nullptr);
  }
  ~Till() {
    for (auto& curl : curls_) curl.join();
  }

  void run(std::chrono::seconds length) {
    asio::co_spawn(io_, checks(length), asio::detached);
    io_.run();
    for (auto& curl : curls_) curl.join();
    curls_.clear();
  }
  // One signed post before the checks, counted in none of them; whether it was answered.
  bool sign_before() {
    asio::co_spawn(io_, check(H2Post, -1), asio::detached);
    io_.run();
    io_.restart();
    const bool answered = answered_[H2Post].exchange(0) == 1;
    failures_.clear();
    return answered;
  }
  int asked(int c) const { return asked_[c]; }
  int answered(int c) const { return answered_[c]; }
  std::vector<std::string> failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  using Stream = asio::ssl::stream<tcp::socket>;

  asio::ip::address_v4 address() { return hub_attack::loopback(fresh_ ? next_++ : next_.load()); }

  void failed(const std::string& what) {
    std::lock_guard lock(mutex_);
    failures_.push_back(what);
  }

  asio::awaitable<void> checks(std::chrono::seconds length) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer tick(executor);
    const auto start = Clock::now();
    for (int second = 0; Clock::now() < start + length; ++second) {
      asio::co_spawn(executor, round(second), asio::detached);
      ++asked_[Curl];
      curls_.emplace_back([this, second, from = address()] { curl_check(second, from); });
      tick.expires_at(start + std::chrono::seconds(second + 1));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }

  asio::awaitable<void> round(int second) {
    for (const Check c : {H2Health, H2Post, H1Health}) {
      ++asked_[c];
      co_await check(c, second);
    }
  }

  // One check within kCheckLimit. A request that a GOAWAY says the hub did not take up is asked again on a new
  // connection, as libcurl does with a stream refused so.
  asio::awaitable<void> check(Check c, int second) {
    auto executor = co_await asio::this_coro::executor;
    const auto from = address();
    const std::vector<std::uint8_t> hello = hello_ ? hello_for(from) : std::vector<std::uint8_t>{};
    static const unsigned char h2[] = {2, 'h', '2'}, h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    std::optional<Stream> stream;
    asio::steady_timer limit(executor, kCheckLimit);
    bool late = false;
    limit.async_wait([&](const boost::system::error_code& e) {
      if (e) return;
      late = true;
      boost::system::error_code ignored;
      if (stream) stream->next_layer().close(ignored);
    });
    std::string why;
    bool ok = false;
    bool refused = true;
    while (!ok && refused && !late) {
      refused = false;
      stream.emplace(executor, tls_);
      SSL_set_ex_data(stream->native_handle(), hello_index(), const_cast<std::vector<std::uint8_t>*>(&hello));
      if (c == H1Health)
        SSL_set_alpn_protos(stream->native_handle(), h1, sizeof h1);
      else
        SSL_set_alpn_protos(stream->native_handle(), h2, sizeof h2);
      auto& socket = stream->next_layer();
      try {
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(from, 0));
        co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        co_await stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        ok = c == H1Health ? co_await http1_health(*stream, why) : co_await http2(*stream, c == H2Post, why, refused);
      } catch (const std::exception& e) {
        why = e.what();
      }
    }
    limit.cancel();
    if (ok)
      ++answered_[c];
    else
      failed(std::to_string(second) + " s " + kNames[c] + ": " + (late ? "no answer within 5 s" : why));
  }

  // As the till's own client asks: libcurl, 2 s to connect (TCP and TLS), 5 s in all.
  void curl_check(int second, asio::ip::address_v4 from) {
    struct Offer {
      std::vector<std::uint8_t> hello;
      static CURLcode install(CURL*, void* ctx, void* self) {
        auto* offer = static_cast<Offer*>(self);
        if (!offer->hello.empty())
          SSL_CTX_add_custom_ext(static_cast<SSL_CTX*>(ctx), hub_link::TILL_HELLO_EXTENSION, SSL_EXT_CLIENT_HELLO,
                                 &add_hello, nullptr, &offer->hello, nullptr, nullptr);
        return CURLE_OK;
      }
    } offer{hello_ ? hello_for(from) : std::vector<std::uint8_t>{}};
    const std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/hub/v1/health";
    const std::string interface = from.to_string();
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_INTERFACE, interface.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 2'000L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kCheckLimit).count()));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Offer::install);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &offer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void*) {
      return size * count;
    });
    const auto started = Clock::now();
    const CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    if (status == 200) {
      ++answered_[Curl];
    } else {
      char took[32];
      std::snprintf(took, sizeof took, "%.2f", std::chrono::duration<double>(Clock::now() - started).count());
      failed(std::to_string(second) + " s " + kNames[Curl] + ": rc " + std::to_string(rc) + " status " +
             std::to_string(status) + " at " + took + " s");
    }
  }

  static asio::awaitable<bool> http1_health(Stream& stream, std::string& why) {
    const std::string request = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(request), asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    co_await http::async_read(stream, buffer, answer, asio::use_awaitable);
    why = "answered " + std::to_string(answer.result_int());
    co_return answer.result_int() == 200;
  }

  // Stream 1's answer; `refused` when a GOAWAY says the hub did not take it up.
  static asio::awaitable<bool> http2(Stream& stream, bool post, std::string& why, bool& refused) {
    using namespace hub_attack;
    std::string out = std::string(PREFACE) + frame(SETTINGS, 0, 0, {});
    if (post) {
      const std::string body = ticket_body();
      out += frame(HEADERS, END_HEADERS, 1,
                   request_block("POST", "/hub/v1/tickets",
                                 hub_branch::signed_fields("POST", "/hub/v1/tickets", hub_branch::till_uuid(0), body)));
      out += frame(DATA, END_STREAM, 1, body);
    } else {
      out += frame(HEADERS, END_HEADERS | END_STREAM, 1, request_block("GET", "/hub/v1/health"));
    }
    co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
    H2Reader reader;
    std::array<char, 16384> chunk;
    for (;;) {
      const std::size_t got = co_await stream.async_read_some(asio::buffer(chunk), asio::use_awaitable);
      reader.add(std::string_view(chunk.data(), got));
      while (reader.next()) {
        if (const std::string owed = reader.owed(); !owed.empty())
          co_await asio::async_write(stream, asio::buffer(owed), asio::use_awaitable);
        // A GOAWAY that takes stream 1 up still answers it.
        if (reader.goaway && reader.goaway_last < 1) {
          why = "GOAWAY";
          refused = true;
          co_return false;
        }
        if (reader.resets.contains(1)) {
          why = "stream reset";
          co_return false;
        }
        if (const auto status = reader.statuses.find(1); status != reader.statuses.end()) {
          why = "answered " + std::to_string(status->second);
          co_return status->second / 100 == 2;
        }
      }
    }
  }

  const std::uint16_t port_;
  std::atomic<std::uint32_t> next_;
  const bool fresh_;
  const bool hello_;
  asio::ssl::context tls_;
  asio::io_context io_{1};
  std::atomic<int> asked_[kChecks]{};
  std::atomic<int> answered_[kChecks]{};
  mutable std::mutex mutex_;  // guards failures_
  std::vector<std::string> failures_;
  std::vector<std::thread> curls_;
};

// A shape's numbers as asked on the command line.
struct Numbers {
  std::optional<int> addresses;
  std::optional<int> per_address;
  std::optional<int> threads;
  std::optional<int> cycle;
  std::optional<int> tls;
};

// Where the hub, the loops beside it and the attack run; whether the new till offers the till hello, and whether
// the hub is restarted halfway through the attack.
struct Placing {
  std::vector<int> hub_cores;
  int busy = 0;
  std::vector<int> attack_cores;
  bool hello = true;
  enum class Restart { no, handed, bare } restart = Restart::no;
};

// The tills' addresses stay out of the attack's: the known one 127.0.3.1 and on (one per run), the new one's from
// 127.2.0.0 on (4,096 per run).
constexpr std::uint32_t kKnownTill = (3u << 8) + 1;
constexpr std::uint32_t kNewTills = 2u << 16;

// "12/40" for each check, and the share of all answered.
std::pair<double, std::string> tally(const Till& till) {
  int asked = 0, answered = 0;
  std::string each;
  for (int c = 0; c < Till::kChecks; ++c) {
    asked += till.asked(c);
    answered += till.answered(c);
    each += (c ? " " : "") + std::to_string(till.answered(c)) + "/" + std::to_string(till.asked(c));
  }
  return {100.0 * answered / std::max(1, asked), each};
}

int attack_runs(const std::string& which, int runs, int seconds, std::size_t memory_mb, int hub_threads,
                Numbers numbers, const Placing& placing) {
  if (!MemoryCgroup(memory_mb << 20).made()) std::printf("no memory cgroup could be made: the hubs run without one\n");
  std::printf("checks: %s, %s, %s, %s (answered/asked each)\n", Till::kNames[0], Till::kNames[1], Till::kNames[2],
              Till::kNames[3]);
  std::printf("%-9s %4s %9s %20s %9s %20s %9s %9s %9s %9s %12s %8s\n", "attack", "run", "new till", "each", "known",
              "each", "unsent MB", "resident", "after MB", "cgroup MB", "SIGTERM s", "TLS/s");
  for (const auto& named : hub_attack::shapes()) {
    if (which != "all" && which != named.name) continue;
    Attack attack = named.attack;
    attack.addresses = numbers.addresses.value_or(attack.addresses);
    attack.per_address = numbers.per_address.value_or(attack.per_address);
    attack.threads = numbers.threads.value_or(attack.threads);
    attack.cycle = numbers.cycle.value_or(attack.cycle);
    attack.tls = numbers.tls.value_or(attack.tls);
    const auto used = static_cast<std::uint32_t>(std::max(attack.addresses, attack.cycle));
    if (attack.first < kKnownTill + static_cast<std::uint32_t>(runs) && attack.first + used > kKnownTill) {
      std::fprintf(stderr, "%s from %u addresses would take the known till's address\n", named.name, used);
      return 2;
    }
    if (attack.first + used > kNewTills) {
      std::fprintf(stderr, "%s from %u addresses would take the new till's addresses\n", named.name, used);
      return 2;
    }
    for (int run = 0; run < runs; ++run) {
      bench_store::BenchDir dir("vorlek-hub-attack");
      const MemoryCgroup cgroup(memory_mb << 20);
      std::optional<HeldListener> held;
      if (placing.restart == Placing::Restart::handed) held.emplace();
      const HeldListener* handed = held ? &*held : nullptr;
      std::optional<HubProcess> hub(std::in_place, dir.path, hub_threads, cgroup, placing.hub_cores, 0, handed);
      const std::uint16_t port = hub->port();
      const BusyLoops busy(placing.busy, placing.hub_cores);
      // The known till offers no till hello: across a restart, the hub knows it by what it kept in its folder.
      Till known(port, kKnownTill + static_cast<std::uint32_t>(run), false, false);
      Till fresh(port, kNewTills + static_cast<std::uint32_t>(run) * 4096, true, placing.hello);
      if (!known.sign_before()) std::printf("the known till's post before the attack went unanswered\n");
      std::optional<hub_attack::Attacker> attacker;
      {
        const Sampler sampler(port, hub->pid());
        attacker.emplace(port, attack, placing.attack_cores);
        std::thread known_checks([&] { known.run(std::chrono::seconds(seconds)); });
        std::thread restarting([&] {
          if (placing.restart == Placing::Restart::no) return;
          std::this_thread::sleep_for(std::chrono::seconds(seconds) / 2);
          const auto asked = Clock::now();
          const auto [took, status] = hub->stop();
          hub.emplace(dir.path, hub_threads, cgroup, placing.hub_cores, port, handed);
          std::printf("          restart: SIGTERM %.2f s (%d), the next hub listening %.2f s after the stop\n", took,
                      status, std::chrono::duration<double>(Clock::now() - asked).count());
        });
        fresh.run(std::chrono::seconds(seconds));
        known_checks.join();
        restarting.join();
        const double handshakes = attacker->handshaken() / static_cast<double>(seconds);
        attacker.reset();
        // What the hub holds once the attack has gone, after a few of its checks for memory to give back.
        std::this_thread::sleep_for(kSettle);
        const double after_mb = static_cast<double>(Sampler::resident_kb(hub->pid())) / 1e3;
        const auto [took, status] = hub->stop();
        const auto [fresh_share, fresh_each] = tally(fresh);
        const auto [known_share, known_each] = tally(known);
        const auto peak = cgroup.peak_mb();
        std::printf("%-9s %4d %8.1f%% %20s %8.1f%% %20s %9.1f %9.1f %9.1f %9s %6.2f (%d) %8.0f\n", named.name,
                    run + 1, fresh_share, fresh_each.c_str(), known_share, known_each.c_str(),
                    sampler.unsent_peak_mb(), sampler.resident_peak_mb(), after_mb,
                    peak ? std::to_string(static_cast<int>(*peak)).c_str() : "-", took, status, handshakes);
        for (const auto& failure : fresh.failures())
          std::printf("          new till unanswered at %s\n", failure.c_str());
        for (const auto& failure : known.failures())
          std::printf("          known till unanswered at %s\n", failure.c_str());
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "serve")
    return serve(args[1], std::stoi(args[2]), static_cast<std::uint16_t>(std::stoi(args[3])));
  std::string which = "all";
  int runs = 3, seconds = 30;
  std::optional<int> threads;
  std::size_t memory_mb = 300;
  Numbers numbers;
  Placing placing;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--attack") which = args[i + 1];
    else if (args[i] == "--runs") runs = std::stoi(args[i + 1]);
    else if (args[i] == "--seconds") seconds = std::stoi(args[i + 1]);
    else if (args[i] == "--memory-mb") memory_mb = std::stoul(args[i + 1]);
    else if (args[i] == "--hub-threads") threads = std::stoi(args[i + 1]);
    else if (args[i] == "--addresses") numbers.addresses = std::stoi(args[i + 1]);
    else if (args[i] == "--per-address") numbers.per_address = std::stoi(args[i + 1]);
    else if (args[i] == "--attack-threads") numbers.threads = std::stoi(args[i + 1]);
    else if (args[i] == "--cores") placing.hub_cores = core_list(args[i + 1]);
    else if (args[i] == "--busy") placing.busy = std::stoi(args[i + 1]);
    else if (args[i] == "--attack-cores") placing.attack_cores = core_list(args[i + 1]);
    else if (args[i] == "--cycle") numbers.cycle = std::stoi(args[i + 1]);
    else if (args[i] == "--tls" && (args[i + 1] == "1.2" || args[i + 1] == "1.3"))
      numbers.tls = args[i + 1] == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION;
    else if (args[i] == "--restart" && (args[i + 1] == "yes" || args[i + 1] == "bare" || args[i + 1] == "no"))
      placing.restart = args[i + 1] == "yes"    ? Placing::Restart::handed
                        : args[i + 1] == "bare" ? Placing::Restart::bare
                                                : Placing::Restart::no;
    else if (args[i] == "--hello" && (args[i + 1] == "yes" || args[i + 1] == "no"))
      placing.hello = args[i + 1] == "yes";
    else {
      std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  if (server::raise_open_files_limit() < 4096) std::fprintf(stderr, "few descriptors allowed: the attack may fail\n");
  // The hub program runs a thread per core it is given.
  const int hub_threads = threads.value_or(
      placing.hub_cores.empty() ? static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))
                                : static_cast<int>(placing.hub_cores.size()));
  return attack_runs(which, runs, seconds, memory_mb, hub_threads, numbers, placing);
}
