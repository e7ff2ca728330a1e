// Peers that take nothing of what the hub writes, and what they make the machine hold. Two programs in one:
//   vorlek_hub_flood hub [--port P]
//     a hub on 127.0.0.1 over a store of its own, until SIGINT or SIGTERM; prints "port P pid N" once it listens,
//     and on SIGUSR1 what the allocator holds (in use, and free but kept).
//   vorlek_hub_flood attack --port P --shape S [--addresses 64] [--per-address 8] [--seconds 30] [--hub-pid N]
//                           [--after 20] [--closing 0]
//     opens addresses x per-address connections to the hub, each from 127.0.0.(2 + its address's number), and
//     runs the shape on every one: HTTP/2 frames sent without end and nothing read ("ping", "settings" of two
//     entries each, "settings-empty", "window"), HTTP/1.1 health requests sent without end and nothing read
//     ("pipelined"), 10,000 of them and then nothing more ("noread"), or some and then one byte a second read off
//     the socket ("slow"). Once a second it prints what the hub's sockets hold in the kernel (their send and
//     receive queues summed over the sockets of the hub's port, and the largest send queue), the machine's TCP
//     memory and orphaned sockets, and the hub's resident size; at the end the peaks, then the same for `after`
//     seconds once every connection has closed: all at once, or `closing` a second.
#include <malloc.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.hpp"
#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "hub/hub_thread.hpp"
#include "secrets/memory_store.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using bench_store::must;

std::shared_ptr<till::Till> hub_core(const std::filesystem::path& folder) {
  auto database = bench_store::open_store(folder, [](db::Connection& conn) {
    DeviceState hub = bench_store::device();
    hub.device_uuid = "0192f0a0-0000-7000-8000-0000000d2000";
    hub.role = "hub";
    must(repo::device_state::insert(conn, hub));
  });
  auto secrets = std::make_unique<secrets::MemoryStore>();
  secrets::DeviceSecrets record;
  record.database_key = bench_store::kKey;
  record.lan_secret = secure::Bytes(32, 0x5a);
  if (!secrets->save(record)) throw std::runtime_error("secrets");
  auto opened = std::make_shared<till::OpenTill>(folder, std::move(database), "hub", std::nullopt, std::move(secrets),
                                                 nullptr, false);
  till::HostConfig config;
  config.data_dir = folder;
  config.start_workers = false;
  config.file_logging = false;
  auto core = std::make_shared<till::Till>(std::move(config));
  if (!core->install_device(opened)) throw std::runtime_error("install");
  return core;
}

int run_hub(std::uint16_t port) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the hub's threads, which inherit it
  bench_store::BenchDir dir("vorlek-hub-flood");
  auto core = hub_core(dir.path);
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = port;
  config.announce = false;
  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  config.on_listening = [listening](std::uint16_t bound) { listening->set_value(bound); };
  auto hub = server::spawn_hub_thread(core, config);
  if (!hub) throw std::runtime_error(hub.error().message());
  std::printf("port %u pid %d\n", listening->get_future().get(), static_cast<int>(::getpid()));
  std::fflush(stdout);
  int signal = 0;
  while (sigwait(&stop, &signal) == 0 && signal == SIGUSR1) {
    const struct mallinfo2 held = ::mallinfo2();
    std::printf("allocator: in use %.1f MB, free but kept %.1f MB, mapped %.1f MB\n",
                static_cast<double>(held.uordblks + held.hblkhd) / (1 << 20), static_cast<double>(held.fordblks) / (1 << 20),
                static_cast<double>(held.arena + held.hblkhd) / (1 << 20));
    std::fflush(stdout);
  }
  if (auto stopped = server::stop_hub_thread(*hub); !stopped) throw std::runtime_error(stopped.error().message());
  return 0;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string frame(std::uint8_t type, std::int32_t stream, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  return std::string{static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n),
                     static_cast<char>(type), '\0'} +
         be32(static_cast<std::uint32_t>(stream)) + payload;
}

// What a shape sends again and again, about 64 KB at a time.
std::string flood_of(const std::string& shape) {
  std::string one;
  if (shape == "ping")
    one = frame(6, 0, std::string(8, 'p'));
  else if (shape == "settings")
    one = frame(4, 0, std::string{0, 4} + be32(65535) + std::string{0, 5} + be32(16384));
  else if (shape == "settings-empty")
    one = frame(4, 0, "");
  else if (shape == "window")
    one = frame(8, 0, be32(1));
  else
    one = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n";
  std::string out;
  while (out.size() < (64 << 10)) out += one;
  return out;
}

bool speaks_http2(const std::string& shape) {
  return shape == "ping" || shape.starts_with("settings") || shape == "window";
}

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(asio::io_context& io, ssl::context& tls, const std::string& from, std::uint16_t port, const std::string& shape,
       const std::string& flood, int& open)
      : stream_(io, tls), timer_(io), from_(from), port_(port), shape_(shape), flood_(flood), open_(open) {}

  void start() {
    const bool http2 = speaks_http2(shape_);
    static const unsigned char h2[] = {2, 'h', '2'};
    static const unsigned char h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(stream_.native_handle(), http2 ? h2 : h1, http2 ? sizeof h2 : sizeof h1);
    auto& socket = stream_.next_layer();
    boost::system::error_code error;
    socket.open(tcp::v4(), error);
    if (!error) socket.bind(tcp::endpoint(asio::ip::make_address(from_), 0), error);
    if (error) return;
    socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_),
                         [self = shared_from_this()](const boost::system::error_code& e) {
                           if (!e) self->shake();
                         });
  }
  void close() {
    boost::system::error_code ignored;
    stream_.next_layer().close(ignored);
  }

 private:
  void shake() {
    stream_.async_handshake(ssl::stream_base::client, [self = shared_from_this()](const boost::system::error_code& e) {
      if (e) return;
      ++self->open_;
      self->counted_ = true;
      self->first_ = speaks_http2(self->shape_) ? std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + frame(4, 0, "") : std::string();
      if (self->shape_ == "slow") {
        asio::async_write(self->stream_, asio::buffer(self->flood_),
                          [self](const boost::system::error_code& e, std::size_t) {
                            if (!e) self->trickle();
                          });
        return;
      }
      if (self->shape_ == "noread") {
        for (int i = 0; i < 10'000; ++i) self->first_ += "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n";
        asio::async_write(self->stream_, asio::buffer(self->first_), [self](const boost::system::error_code&, std::size_t) {});
        return;
      }
      asio::async_write(self->stream_, asio::buffer(self->first_),
                        [self](const boost::system::error_code& e, std::size_t) {
                          if (!e) self->flood();
                        });
    });
  }
  void flood() {
    asio::async_write(stream_, asio::buffer(flood_), [self = shared_from_this()](const boost::system::error_code& e,
                                                                                std::size_t) {
      if (e) return self->ended();
      self->flood();
    });
  }
  // One byte of the socket a second, under the TLS.
  void trickle() {
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      if (e) return;
      self->stream_.next_layer().async_read_some(asio::buffer(&self->byte_, 1),
                                                 [self](const boost::system::error_code& e, std::size_t) {
                                                   if (e) return self->ended();
                                                   self->trickle();
                                                 });
    });
  }
  void ended() {
    if (counted_) --open_;
    counted_ = false;
  }

  ssl::stream<tcp::socket> stream_;
  asio::steady_timer timer_;
  std::string from_;
  std::uint16_t port_;
  std::string shape_;
  const std::string& flood_;
  int& open_;
  bool counted_ = false;
  std::string first_;
  char byte_ = 0;
};

struct Queues {
  std::size_t sockets = 0;
  std::size_t sent = 0;  // not yet taken by the peers
  std::size_t largest = 0;
  std::size_t unread = 0;
};

// The hub's connected sockets on its port, as /proc/net/tcp lists them.
Queues queues_of(std::uint16_t port) {
  Queues q;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues;
    in >> slot >> local >> remote >> state >> queues;
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port || state == "0A")
      continue;
    const auto split = queues.find(':');
    const std::size_t tx = std::stoul(queues.substr(0, split), nullptr, 16);
    ++q.sockets;
    q.sent += tx;
    q.largest = std::max(q.largest, tx);
    q.unread += std::stoul(queues.substr(split + 1), nullptr, 16);
  }
  return q;
}

// The machine's TCP memory, in bytes, and its TCP sockets that no process holds any more (orphans).
struct Machine {
  std::size_t memory = 0;
  std::size_t orphans = 0;
};
Machine tcp_machine() {
  std::ifstream stat("/proc/net/sockstat");
  std::string line;
  Machine machine;
  while (std::getline(stat, line)) {
    if (!line.starts_with("TCP:")) continue;
    std::istringstream in(line.substr(4));
    std::string word;
    std::size_t value = 0;
    while (in >> word >> value)
      if (word == "mem")
        machine.memory = value * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      else if (word == "orphan")
        machine.orphans = value;
  }
  return machine;
}

std::size_t resident_of(int pid) {
  if (pid <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      std::size_t kb = 0;
      status >> kb;
      return kb << 10;
    }
  return 0;
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

int run_attack(std::map<std::string, std::string> args) {
  const auto number = [&](const std::string& name, int fallback) {
    return args.contains(name) ? std::stoi(args[name]) : fallback;
  };
  const auto port = static_cast<std::uint16_t>(number("port", 0));
  const std::string shape = args["shape"];
  const int addresses = number("addresses", 64), per_address = number("per-address", 8);
  const int seconds = number("seconds", 30), after = number("after", 20), hub_pid = number("hub-pid", 0);
  const int closing = number("closing", 0);
  if (port == 0 || addresses < 1 || addresses > 250) throw std::runtime_error("--port and --addresses 1..250");
  if (shape != "ping" && shape != "settings" && shape != "settings-empty" && shape != "window" &&
      shape != "pipelined" && shape != "noread" && shape != "slow")
    throw std::runtime_error("--shape ping|settings|settings-empty|window|pipelined|noread|slow");
  const std::string flood = flood_of(shape);
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  int open = 0;
  std::vector<std::shared_ptr<Peer>> peers;
  for (int a = 0; a < addresses; ++a)
    for (int c = 0; c < per_address; ++c) {
      peers.push_back(
          std::make_shared<Peer>(io, tls, "127.0.0." + std::to_string(2 + a), port, shape, flood, open));
      peers.back()->start();
    }
  std::printf("# shape %s, %d x %d connections\n", shape.c_str(), addresses, per_address);
  std::printf("#  s  open  sockets  unsent_MB  largest_KB  unread_MB  tcp_mem_MB  orphans  hub_rss_MB\n");
  Queues peak;
  std::size_t peak_tcp = 0, peak_rss = 0;
  const std::size_t rss_start = resident_of(hub_pid);
  for (int s = 1; s <= seconds; ++s) {
    io.run_for(std::chrono::seconds(1));
    const Queues q = queues_of(port);
    const Machine machine = tcp_machine();
    const std::size_t memory = machine.memory, rss = resident_of(hub_pid);
    peak.sent = std::max(peak.sent, q.sent);
    peak.largest = std::max(peak.largest, q.largest);
    peak.unread = std::max(peak.unread, q.unread);
    peak_tcp = std::max(peak_tcp, memory);
    peak_rss = std::max(peak_rss, rss);
    std::printf("%4d %5d %8zu %10.1f %11.1f %10.1f %11.1f %8zu %11.1f\n", s, open, q.sockets, mb(q.sent),
                static_cast<double>(q.largest) / 1024, mb(q.unread), mb(memory), machine.orphans, mb(rss));
    std::fflush(stdout);
  }
  for (std::size_t at = 0; at < peers.size();) {
    const std::size_t end = closing > 0 ? std::min(peers.size(), at + static_cast<std::size_t>(closing)) : peers.size();
    for (; at < end; ++at) peers[at]->close();
    io.run_for(closing > 0 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100));
  }
  peers.clear();
  std::printf("peak unsent_MB %.1f largest_KB %.1f unread_MB %.1f tcp_mem_MB %.1f hub_rss_MB %.1f (at start %.1f)\n",
              mb(peak.sent), static_cast<double>(peak.largest) / 1024, mb(peak.unread), mb(peak_tcp), mb(peak_rss),
              mb(rss_start));
  for (int s = 1; s <= after; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Queues q = queues_of(port);
    std::printf("after %2d s: sockets %zu unsent_MB %.1f orphans %zu hub_rss_MB %.1f\n", s, q.sockets, mb(q.sent),
                tcp_machine().orphans, mb(resident_of(hub_pid)));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::map<std::string, std::string> args;
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string name = argv[i];
      if (!name.starts_with("--")) throw std::runtime_error("unexpected " + name);
      args[name.substr(2)] = argv[i + 1];
    }
    if (mode == "hub") return run_hub(static_cast<std::uint16_t>(args.contains("port") ? std::stoi(args["port"]) : 0));
    if (mode == "attack") return run_attack(std::move(args));
    std::cerr << "usage: vorlek_hub_flood hub [--port P] | attack --port P --shape S [...]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vorlek_hub_flood: " << e.what() << "\n";
    return 1;
  }
}
