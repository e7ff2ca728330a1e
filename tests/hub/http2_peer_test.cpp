#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/known_tills.hpp"
#include "hub/hub_thread.hpp"
#include "hub/layer.hpp"
#include "hub/server.hpp"
#include "hub/session.hpp"
#include "hub_link/sign_request.hpp"
#include "hub_link/tls_store.hpp"
#include "tests/hub/h2_peer.hpp"
#include "tests/hub/hub_end.hpp"
#include "tests/hub/hub_fixture.hpp"
#include "tests/hub/raw_client.hpp"
#include "tests/hub/untaking_peer.hpp"
#include "tests/support/log_capture.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the heap in use.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace http2_peer_test {

using namespace testing_support;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Resident size of this process, which runs the hub on a thread of its own.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
// What AddressSanitizer keeps of freed memory to catch late uses (its default), resident but not held.
constexpr std::size_t FREED_KEPT = std::size_t{256} << 20;
std::size_t heap_bytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
constexpr std::size_t FREED_KEPT = 0;
std::size_t heap_bytes() { return 0; }
#endif

class Http2Peer : public testing_support::HubCore {
 protected:
  void start(server::ConnectionLimits limits = {}, const std::function<void(server::HubServerConfig&)>& more = {}) {
    server::HubServerConfig config;
    config.port = 0;
    config.connections = limits;
    if (more) more(config);
    port = start_hub_thread(std::move(config), hub);
    ASSERT_NE(port, 0);
  }

  host::HubClient client() {
    const auto pair = hub_link::hub_tls_identity(*till).value().value();
    return host::pinned_hub_client("127.0.0.1:" + std::to_string(port),
                                   server::pem_fingerprint(std::string(pair.certificate_pem)), testing_support::TILL_A,
                                   "1.4.2", testing_support::branch_secret())
        .value();
  }

  // Health over HTTP/1.1 and a signed request over the tills' client, both from 127.0.0.1; what failed.
  std::string probe() {
    std::string failed;
    try {
      testing_support::RawClient health(port);
      health.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
      if (health.read().result_int() != 200) failed += " health";
    } catch (const std::exception& e) {
      failed += std::string(" health: ") + e.what();
    }
    const auto devices = lan_auth::sign_request(client(), "GET", "/hub/v1/devices", "", 5s);
    if (!devices || devices->status != 200) failed += " signed";
    return failed;
  }

  std::optional<server::HubThread> hub;
  std::uint16_t port = 0;
};

// Both buffers of a connection small, at sizes the kernel then keeps (twice what is asked): once the hub's is full,
// its write waits until a third of it has been taken, far more than the peer's holds.
constexpr int PEER_BUFFER = 16 << 10;
constexpr int HUB_BUFFER = 200 << 10;

// Shrinks the buffers of the connection whose peer's end is `peer`: its hub end, none when not found.
std::optional<HubEnd> small_buffers(boost::asio::ip::tcp::socket& peer) {
  const HubEnd hub_end = hub_end_of(peer.local_endpoint());
  if (hub_end.descriptor < 0 ||
      ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVBUF, &PEER_BUFFER, sizeof PEER_BUFFER) != 0 ||
      ::setsockopt(hub_end.descriptor, SOL_SOCKET, SO_SNDBUF, &HUB_BUFFER, sizeof HUB_BUFFER) != 0)
    return std::nullopt;
  return hub_end;
}

// The hub's write waits for the peer: its send buffer full, but for what the peer may have taken since the write
// began to wait. Looked at for up to 30 s.
bool write_waits(const HubEnd& hub_end) {
  const auto full = [&] { return send_room(hub_end.descriptor) <= 2 * PEER_BUFFER; };
  for (const auto began = steady_clock::now(); !full() && steady_clock::now() - began < 30s;)
    std::this_thread::sleep_for(10ms);
  return full();
}

// One large field put in the peer's table once, then named by one byte again and again: 16 KB of header
// block that decodes to 16 MB unless the list is bounded as it is decoded.
// Deadlines far enough off that a busy machine's slowness ends no connection of a test about what is held.
server::ConnectionLimits patient_limits() {
  server::ConnectionLimits limits;
  limits.idle = limits.body = limits.answer = limits.stall = 10min;
  return limits;
}

// Opens `count` streams with the header block and the start of a body, none of them ended, and waits until the
// hub has read them all: how many it kept. The others must have been refused, and the connection kept.
int open_held_streams(H2Peer& peer, const std::function<std::string()>& block, int count,
                      const std::string& data = {}) {
  for (int i = 0; i < count; ++i) {
    peer.headers(1 + 2 * i, block(), false);
    if (!data.empty()) peer.send(frame(DATA, 0, 1 + 2 * i, data));
  }
  peer.ping(1);
  peer.until([](const Frame& f) { return f.type == PING && (f.flags & ACK); }, 20s);
  while (peer.next(300ms)) {
  }
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const auto reset = peer.resets.find(1 + 2 * i);
    if (reset == peer.resets.end())
      ++kept;
    else
      EXPECT_EQ(reset->second, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  }
  EXPECT_FALSE(peer.goaway.has_value());
  return kept;
}
int open_held_streams(H2Peer& peer, const std::string& block, int count, const std::string& data = {}) {
  return open_held_streams(peer, [&] { return block; }, count, data);
}

TEST_F(Http2Peer, BoundsAHeaderBombFromOnePeerWhileOthersAreAnswered) {
  start(patient_limits());
  ASSERT_EQ(probe(), "");
  const std::string inserted = table_field("x-bomb", std::string(1000, 'b'));
  const auto block = [&](bool first) {
    std::string b = request_block("POST", "/hub/v1/tickets") + (first ? inserted : "");
    return b + std::string(FRAME_MOST - b.size(), NEWEST_IN_TABLE);
  };
  constexpr int CONNECTIONS = 4;
  constexpr int STREAMS = 4;
  // Past the bound the attack stops, so that a hub without one is not driven out of memory.
  const std::size_t bound = server::peer_hold_limit(patient_limits()) + (std::size_t{32} << 20);
  const auto over = [&](std::size_t resident, std::size_t heap, std::size_t resident_before, std::size_t heap_before) {
    return resident - resident_before >= bound + FREED_KEPT || heap - std::min(heap, heap_before) >= bound;
  };

  const std::size_t before = resident_bytes();
  const std::size_t heap_before = heap_bytes();
  std::size_t peak = before, heap_peak = heap_before;
  const auto measure = [&] {
    peak = std::max(peak, resident_bytes());
    heap_peak = std::max(heap_peak, heap_bytes());
  };
  std::atomic<bool> attacking{true};
  std::string unanswered;
  int probes = 0;
  std::thread prober([&] {
    while (attacking) {
      unanswered += probe();
      ++probes;
      std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<std::unique_ptr<H2Peer>> peers;
  for (int c = 0; c < CONNECTIONS; ++c) peers.push_back(std::make_unique<H2Peer>(port, "127.0.0.9"));
  int sent = 0;
  for (int s = 0; s < STREAMS && !over(peak, heap_peak, before, heap_before); ++s) {
    for (auto& peer : peers) {
      // Without END_STREAM: a request still arriving, held until its body's deadline.
      peer->headers(1 + 2 * s, block(s == 0), false);
      peer->ping(static_cast<std::uint32_t>(s));
      // The PING's answer follows the block's decoding.
      peer->until([](const Frame& f) { return f.type == PING && (f.flags & ACK); }, 20s);
      ++sent;
      measure();
      if (over(peak, heap_peak, before, heap_before)) break;
    }
  }
  for (auto& peer : peers) {
    peer->headers(1 + 2 * STREAMS, request_block("GET", "/hub/v1/health"), true);
    peer->until([&](const Frame& f) { return f.type == HEADERS && f.stream == 1 + 2 * STREAMS; }, 10s);
  }
  for (auto& peer : peers)
    while (peer->next(300ms)) {
    }
  measure();
  attacking = false;
  prober.join();
  int refused = 0;
  for (auto& peer : peers) {
    for (int s = 0; s < STREAMS; ++s)
      if (peer->resets.contains(1 + 2 * s) && peer->resets.at(1 + 2 * s) == NGHTTP2_ENHANCE_YOUR_CALM) ++refused;
    EXPECT_EQ(peer->statuses[1 + 2 * STREAMS], 200) << "the connection outlives its refused streams";
    EXPECT_FALSE(peer->goaway.has_value());
  }
  peers.clear();
  std::this_thread::sleep_for(500ms);
  const std::size_t after = resident_bytes();
  const std::size_t heap_after = heap_bytes();

  EXPECT_EQ(sent, CONNECTIONS * STREAMS);
  EXPECT_FALSE(over(peak, heap_peak, before, heap_before))
      << "resident grew by " << (peak - before) / 1048576 << " MiB, the heap by "
      << (heap_peak - std::min(heap_peak, heap_before)) / 1048576 << " MiB";
  EXPECT_EQ(refused, CONNECTIONS * STREAMS) << "each bomb is reset";
  EXPECT_EQ(unanswered, "");
  EXPECT_GT(probes, 0);
  std::printf("header bomb: %d streams of 16 KB blocks on %d connections from 127.0.0.9; resident %zu MiB before, "
              "%zu MiB at most during, %zu MiB after (bound +%zu MiB, +%zu MiB of freed memory kept by the "
              "sanitizer); heap %zu, %zu, %zu MiB; %d probe rounds from 127.0.0.1, all answered: %s\n",
              sent, CONNECTIONS, before / 1048576, peak / 1048576, after / 1048576, bound / 1048576,
              FREED_KEPT / 1048576, heap_before / 1048576, heap_peak / 1048576, heap_after / 1048576, probes,
              unanswered.empty() ? "yes" : "no");
}

// Requests whose header lists are large but within bounds, held while their bodies are awaited.
TEST_F(Http2Peer, BoundsWhatOneConnectionAndOnePeerHoldAndGivesItBack) {
  auto limits = patient_limits();
  limits.per_peer = 4;
  start(limits);
  std::string block = signed_block("POST", "/hub/v1/tickets");
  for (int i = 0; i < 58; ++i) block += plain_field("x-f" + std::to_string(i % 10), std::string(1000, 'v'));
  constexpr std::size_t LIST = 58 * (3 + 1000 + 32);  // at least, as the hub counts it
  constexpr int STREAMS = 90;
  const auto fill = [&](H2Peer& peer) { return open_held_streams(peer, block, STREAMS); };
  std::vector<std::unique_ptr<H2Peer>> peers;
  std::vector<int> kept;
  for (int c = 0; c < 3; ++c) {
    peers.push_back(std::make_unique<H2Peer>(port, "127.0.0.6"));
    kept.push_back(fill(*peers.back()));
  }
  EXPECT_GT(kept[0], 0);
  EXPECT_LT(kept[0], STREAMS) << "one connection holds a bounded part of its requests";
  EXPECT_LT(kept[2], kept[0]) << "the peer's bound is met before the third connection's";
  EXPECT_LE((kept[0] + kept[1] + kept[2]) * LIST, server::peer_hold_limit(limits));

  H2Peer other(port, "127.0.0.8");
  EXPECT_EQ(fill(other), kept[0]) << "another peer is not held back";
  peers.clear();
  // The hub lets go once it has seen the closes, which a busy machine may delay.
  int again = 0;
  for (int attempt = 0; attempt < 40 && again != kept[0]; ++attempt) {
    std::this_thread::sleep_for(250ms);
    H2Peer peer(port, "127.0.0.6");
    again = fill(peer);
  }
  EXPECT_EQ(again, kept[0]) << "closed connections give back what they held";
}

TEST_F(Http2Peer, RefusesStreamsPastItsOwnCountAndKeepsTheOpenOnes) {
  start();
  H2Peer peer(port, "127.0.0.1");
  ASSERT_TRUE(peer.until([](const Frame& f) { return f.type == SETTINGS && !(f.flags & ACK); }, 5s));
  constexpr int POLLS = 100;
  constexpr int EXTRA = 10;
  EXPECT_GE(peer.advertised[NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS], static_cast<std::uint32_t>(POLLS + EXTRA))
      << "the peer may open more than the hub keeps";
  // The polls hold as long as a poll may, so that all the streams are there at once however slowly the
  // requests come in, and a ticket posted once the extra ones are refused ends them. The connection's window
  // takes all their answers.
  std::string burst = frame(WINDOW_UPDATE, 0, 0, be32(1 << 30));
  for (int i = 0; i < POLLS; ++i)
    burst += header_frames(1 + 2 * i, signed_block("GET", "/hub/v1/tickets/states?wait=20"), true);
  for (int i = POLLS; i < POLLS + EXTRA; ++i)
    burst += header_frames(1 + 2 * i, request_block("GET", "/hub/v1/health"), true);
  peer.send(burst);
  const auto count = [&](const std::function<bool(int)>& of_stream, int from, int to) {
    int n = 0;
    for (int i = from; i < to; ++i) n += of_stream(1 + 2 * i);
    return n;
  };
  const auto answered = [&] { return count([&](int id) { return peer.statuses[id] == 200; }, 0, POLLS); };
  const auto refused = [&] { return count([&](int id) { return peer.resets.contains(id); }, POLLS, POLLS + EXTRA); };
  peer.until([&](const Frame&) { return refused() == EXTRA; }, 60s);
  for (int i = POLLS; i < POLLS + EXTRA; ++i)
    EXPECT_EQ(peer.resets[1 + 2 * i], static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM)) << "stream " << 1 + 2 * i;
  const auto posted = lan_auth::sign_request(client(), "POST", "/hub/v1/tickets", ticket_post("t-1").dump(), 60s);
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ(posted->status, 201);
  peer.until([&](const Frame&) { return answered() == POLLS; }, 60s);
  EXPECT_EQ(answered(), POLLS) << "every long poll is answered";
  EXPECT_FALSE(peer.goaway.has_value()) << "code " << peer.goaway.value_or(0);
  // Refused streams are given back: the connection takes new ones.
  const int next = 1 + 2 * (POLLS + EXTRA);
  peer.headers(next, request_block("GET", "/hub/v1/health"), true);
  peer.until([&](const Frame& f) { return f.type == HEADERS && f.stream == next; }, 10s);
  EXPECT_EQ(peer.statuses[next], 200);
}

TEST_F(Http2Peer, EndsTheConnectionOnALowerNewStreamButIgnoresStreamsItReset) {
  start();
  H2Peer peer(port, "127.0.0.1");
  const auto answer_on = [&](std::int32_t id) {
    peer.until([&](const Frame& f) { return f.type == HEADERS && f.stream == id; }, 10s);
    return peer.statuses[id];
  };
  peer.headers(1, request_block("GET", "/hub/v1/health"), true);
  EXPECT_EQ(answer_on(1), 200);
  // More fields than one request may have: reset.
  std::string crowded = request_block("GET", "/hub/v1/health");
  for (int i = 0; i < 300; ++i) crowded += plain_field("x-f", "1");
  peer.headers(5, crowded, false);
  ASSERT_TRUE(peer.until([](const Frame& f) { return f.type == RST_STREAM && f.stream == 5; }, 10s));
  EXPECT_EQ(peer.resets[5], static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  // What the peer sent on it before it saw the reset is dropped, and the connection goes on.
  peer.headers(5, plain_field("x-trailer", "1"), true);
  peer.headers(7, request_block("GET", "/hub/v1/health"), true);
  EXPECT_EQ(answer_on(7), 200);
  EXPECT_FALSE(peer.goaway.has_value());
  // Stream 3 was never opened and is below 7: a connection error.
  peer.headers(3, request_block("GET", "/hub/v1/health"), true);
  peer.until([](const Frame& f) { return f.type == GOAWAY; }, 10s);
  ASSERT_TRUE(peer.goaway.has_value());
  EXPECT_EQ(*peer.goaway, static_cast<std::uint32_t>(NGHTTP2_PROTOCOL_ERROR));
  EXPECT_FALSE(peer.statuses.contains(3));
  EXPECT_FALSE(peer.until([](const Frame&) { return false; }, 5s)) << "the hub closes the connection";
  EXPECT_TRUE(peer.closed());
}

TEST_F(Http2Peer, EndsAConnectionWhoseAnswerIsNotTakenInTime) {
  server::ConnectionLimits limits;
  limits.idle = 1500ms;
  limits.body = 1500ms;
  limits.answer = 1s;
  start(limits);
  const struct {
    const char* what;
    bool window_by_bytes;
  } cases[] = {
      {"a window that never opens, with a PING every 200 ms", false},
      {"a window opened a byte every 200 ms", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    H2Peer peer(port, "127.0.0.1", {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
    const auto asked = steady_clock::now();
    peer.headers(1, request_block("GET", "/hub/v1/health"), true);
    std::size_t body = 0;
    while (!peer.closed() && steady_clock::now() - asked < 15s) {
      if (c.window_by_bytes)
        peer.send(frame(WINDOW_UPDATE, 0, 1, be32(1)));
      else
        peer.ping(1);
      while (const auto f = peer.next(200ms))
        if (f->type == DATA) body += f->payload.size();
    }
    const auto held = steady_clock::now() - asked;
    EXPECT_TRUE(peer.closed());
    EXPECT_EQ(peer.statuses[1], 200) << "the answer's head went";
    EXPECT_LT(held, 5s) << "the answer has one deadline, and PINGs do not keep the connection";
    EXPECT_GE(held, 900ms);
    EXPECT_LT(body, 40u);
  }
}

// A peer that ends its side of the connection while the hub still writes to it: what is being written has
// CLOSE_LIMIT to be taken, then the hub closes the connection and gives back what it held. A peer that has taken
// everything is let go at once.
TEST_F(Http2Peer, LetsGoOfAConnectionWhosePeerEndedItsSideWithinTheCloseLimit) {
  auto limits = patient_limits();
  // The answer below holds more than one address may, so that while it is held its new streams are refused.
  limits.held = std::size_t{2} << 20;
  start(limits);
  const auto [list, size] = large_list();
  const std::string from = "127.0.8.1";
  const auto health = [&] {
    H2Peer peer(port, from);
    peer.headers(1, request_block("GET", "/hub/v1/health"), true);
    peer.until([](const Frame& f) { return (f.type == HEADERS || f.type == RST_STREAM) && f.stream == 1; }, 20s);
    return peer.statuses[1];
  };
  const struct {
    const char* what;
    bool takes;
  } cases[] = {
      {"a peer that took its answer whole", true},
      {"a peer that stopped taking its answer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    H2Peer peer(port, from, {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
    const auto shrunk = small_buffers(peer.socket());
    ASSERT_TRUE(shrunk.has_value());
    const HubEnd hub_end = *shrunk;
    // The answer given, its head read, before its body may go.
    peer.headers(1, signed_block("GET", list), true);
    peer.until([](const Frame& f) { return f.type == HEADERS && f.stream == 1; }, 60s);
    ASSERT_EQ(peer.statuses[1], 200);
    peer.send(testing_support::settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, (1u << 31) - 1}}) +
              frame(WINDOW_UPDATE, 0, 0, be32(1u << 30)));
    if (c.takes) {
      std::size_t body = 0;
      while (const auto f = peer.until([](const Frame& f) { return f.type == DATA || f.type == RST_STREAM; }, 20s)) {
        body += f->payload.size();
        if (f->type == RST_STREAM || (f->flags & END_STREAM)) break;
      }
      ASSERT_EQ(body, size);
    } else {
      ASSERT_TRUE(write_waits(hub_end)) << "the hub's write waits for the peer";
      EXPECT_NE(health(), 200) << "while the answer is held, the address's new streams are refused";
    }
    ASSERT_TRUE(still_open(hub_end));

    peer.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    const auto ended = steady_clock::now();
    while (still_open(hub_end) && steady_clock::now() - ended < server::CLOSE_LIMIT + 5s)
      std::this_thread::sleep_for(10ms);
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - ended);
    EXPECT_FALSE(still_open(hub_end)) << "still open " << held.count() << " ms after the peer ended its side";
    if (c.takes) {
      EXPECT_LT(held, server::CLOSE_LIMIT) << "let go at once";
    }
    // What the connection held is given back as it ends, a moment after its socket closed.
    int next = health();
    for (const auto closed = steady_clock::now(); next != 200 && steady_clock::now() - closed < 5s; next = health())
      std::this_thread::sleep_for(100ms);
    EXPECT_EQ(next, 200) << "the address's new streams are admitted";
  }
}

TEST_F(Http2Peer, TellsAPeersOldestAnsweredConnectionToGoAwaySoThatItsNextIsAdmitted) {
  server::ConnectionLimits limits;
  limits.per_peer = 2;
  start(limits);
  // The whole answer read, as a till reads it before it connects again.
  const auto health = [](H2Peer& peer, std::int32_t id) {
    peer.headers(id, request_block("GET", "/hub/v1/health"), true);
    peer.until([&](const Frame& f) { return f.type == DATA && f.stream == id && (f.flags & END_STREAM); }, 10s);
    return peer.statuses[id];
  };
  std::vector<std::unique_ptr<H2Peer>> answered;
  for (int i = 0; i < 2; ++i) {
    answered.push_back(std::make_unique<H2Peer>(port, "127.0.4.1"));
    ASSERT_EQ(health(*answered.back(), 1), 200);
  }
  std::unique_ptr<H2Peer> next;
  try {
    next = std::make_unique<H2Peer>(port, "127.0.4.1");
  } catch (const std::exception& e) {
    FAIL() << "refused: " << e.what();
  }
  EXPECT_EQ(health(*next, 1), 200);
  auto& oldest = *answered[0];
  oldest.until([](const Frame& f) { return f.type == GOAWAY; }, 10s);
  EXPECT_EQ(oldest.goaway, std::optional<std::uint32_t>(NGHTTP2_NO_ERROR)) << "told to go, not cut";
  EXPECT_FALSE(oldest.until([](const Frame&) { return false; }, 5s));
  EXPECT_TRUE(oldest.closed());
  EXPECT_EQ(health(*answered[1], 3), 200) << "only the oldest";
}

// A connection from `from` with an answer that the hub gives while the peer takes none of it, until take().
enum class Untaken {
  Http1Write,   // HTTP/1.1, the write waiting for the peer
  Http2Write,   // HTTP/2, the write waiting for the peer, the answer's end maybe handed to it
  Http2Window,  // HTTP/2, the answer's body held by the peer's window
};

class UntakenAnswer {
 public:
  UntakenAnswer(Untaken how, std::uint16_t port, const std::string& from, const std::string& list) : how_(how) {
    std::optional<HubEnd> hub_end;
    if (how == Untaken::Http1Write) {
      http1_ = std::make_unique<RawClient>(port, std::vector<std::string>{"http/1.1"}, from);
      hub_end = small_buffers(http1_->socket());
      http1_->write(signed_head("GET", list, 0));
    } else {
      http2_ = std::make_unique<H2Peer>(port, from, std::vector<std::pair<std::uint16_t, std::uint32_t>>{
                                                        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});
      if (how == Untaken::Http2Write) hub_end = small_buffers(http2_->socket());
      http2_->headers(1, how == Untaken::Http2Write ? signed_block("GET", list) : request_block("GET", "/hub/v1/health"),
                      true);
      http2_->until([](const Frame& f) { return f.type == HEADERS && f.stream == 1; }, 60s);
      if (how == Untaken::Http2Write) open_window();
    }
    ready_ = how == Untaken::Http2Window ? http2_->statuses[1] == 200 : hub_end && write_waits(*hub_end);
  }

  // The hub writes the answer and the peer waits.
  bool ready() const { return ready_; }
  // Reads the answer: whether it came whole, with 200.
  bool take() {
    // Quicker with the peer's buffer large again.
    const int taking = 4 << 20;
    ::setsockopt((http1_ ? http1_->socket() : http2_->socket()).native_handle(), SOL_SOCKET, SO_RCVBUF, &taking,
                 sizeof taking);
    if (http1_) {
      try {
        return http1_->read().result_int() == 200;
      } catch (const boost::system::system_error&) {
        return false;
      }
    }
    if (how_ == Untaken::Http2Window) open_window();
    return http2_->until([](const Frame& f) { return f.type == DATA && f.stream == 1 && (f.flags & END_STREAM); },
                         60s) &&
           http2_->statuses[1] == 200;
  }

 private:
  void open_window() {
    http2_->send(testing_support::settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, (1u << 31) - 1}}) +
                 frame(WINDOW_UPDATE, 0, 0, be32(1u << 30)));
  }

  Untaken how_;
  std::unique_ptr<RawClient> http1_;
  std::unique_ptr<H2Peer> http2_;
  bool ready_ = false;
};

const struct {
  Untaken how;
  const char* what;
} UNTAKEN[] = {
    {Untaken::Http1Write, "HTTP/1.1, its write waiting for the peer"},
    {Untaken::Http2Write, "HTTP/2, its write waiting for the peer"},
    {Untaken::Http2Window, "HTTP/2, held by the peer's window"},
};

// Patient limits, handshakes and heads too, with the given numbers of connections in all and per address.
server::ConnectionLimits placing_limits(std::size_t total, std::size_t per_peer) {
  auto limits = patient_limits();
  limits.handshake = limits.head = 10min;
  limits.total = total;
  limits.per_peer = per_peer;
  return limits;
}

// Where a connection's handshake stands after `wait`: "started", "waiting" (for a place; the hub has not begun it)
// or "refused" (closed by the hub).
std::string handshake(RawClient& client, std::chrono::milliseconds wait) {
  try {
    return client.handshake_within(wait) ? "started" : "waiting";
  } catch (const boost::system::system_error&) {
    return "refused";
  }
}

// The status of a health check on the connection; 0 when it was closed.
int health_of(RawClient& client) {
  try {
    client.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
    return client.read().result_int();
  } catch (const boost::system::system_error&) {
    return 0;
  }
}

// However its answers go untaken, an address never has more connections open than its limit: a next one waits
// for the place of an answered one, which ends once its answer has gone, and then starts.
TEST_F(Http2Peer, AnAddressWhoseAnswersGoUntakenNeverHasMoreThanItsLimitOpen) {
  const std::string list = large_list().first;
  for (const auto& c : UNTAKEN) {
    SCOPED_TRACE(c.what);
    start(placing_limits(512, 2));
    const std::string from = "127.0.6.1";
    std::vector<std::unique_ptr<UntakenAnswer>> answered;
    for (int i = 0; i < 2; ++i) {
      answered.push_back(std::make_unique<UntakenAnswer>(c.how, port, from, list));
      ASSERT_TRUE(answered.back()->ready());
    }
    std::vector<std::unique_ptr<RawClient>> next;
    for (int i = 0; i < 2; ++i) {
      next.push_back(std::make_unique<RawClient>(port, RawClient::Unshaken{}, from));
      EXPECT_EQ(handshake(*next.back(), 500ms), "waiting") << "for the place of the answered " << i;
    }
    RawClient past(port, RawClient::Unshaken{}, from);
    EXPECT_EQ(handshake(past, 20s), "refused") << "no place left to give up";
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(answered[i]->take()) << i;
      EXPECT_EQ(handshake(*next[i], 20s), "started") << "in the place of the answered " << i;
      EXPECT_EQ(health_of(*next[i]), 200);
    }
    answered.clear();
    next.clear();
    hub.reset();
  }
}

// At the total, room for a newcomer is taken from the address that holds the most places beyond its share, from
// a connection of its that waits for its peer, never from one whose answer is being written; an address within
// its share keeps its connection. An address whose large list was asked signed is a till of the branch: no
// newcomer from elsewhere takes any of its places, and they are refused.
TEST_F(Http2Peer, TakesRoomInTheTotalFromTheAddressHoldingTheMostAndNeverCutsAnAnswerBeingWritten) {
  const std::string list = large_list().first;
  for (const auto& c : UNTAKEN) {
    SCOPED_TRACE(c.what);
    // Each case's hub knows no till from the case before.
    std::filesystem::remove(server::known_tills_file(till->config.data_dir));
    start(placing_limits(4, 3));
    const std::string most = "127.0.7.1";
    // Oldest first: the answer being written, another address's connection, and two of the first address's
    // that wait for their requests.
    UntakenAnswer writing(c.how, port, most, list);
    ASSERT_TRUE(writing.ready());
    RawClient within(port, {"http/1.1"}, "127.0.7.2");
    RawClient waiting(port, {"http/1.1"}, most);
    RawClient waiting_more(port, {"http/1.1"}, most);
    const bool till = c.how != Untaken::Http2Window;
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (RawClient* taken : {&waiting, &waiting_more}) {
      newcomers.push_back(std::make_unique<RawClient>(port, RawClient::Unshaken{},
                                                      "127.0.7." + std::to_string(3 + newcomers.size())));
      if (till) {
        EXPECT_EQ(handshake(*newcomers.back(), 20s), "refused") << "no place of a till's is given";
        continue;
      }
      EXPECT_EQ(handshake(*newcomers.back(), 20s), "started") << "in the place given up";
      EXPECT_TRUE(taken->closed_within(20s)) << "the most-holding address's waiting one is cut";
    }
    EXPECT_EQ(health_of(within), 200) << "an address within its share keeps its connection";
    if (till) {
      for (RawClient* kept : {&waiting, &waiting_more}) EXPECT_EQ(health_of(*kept), 200) << "the till keeps it";
    }
    EXPECT_TRUE(writing.take()) << "the answer being written is not cut";
    if (!till) {
      for (auto& newcomer : newcomers) EXPECT_EQ(health_of(*newcomer), 200);
    }
    newcomers.clear();
    hub.reset();
  }
}

// Peers at several addresses, each within the bound of its own, together meet the bound of all: past it new
// streams are refused whoever opens them beyond an address's floor (here less than a stream), and HTTP/1.1
// bodies too, for want of room, while the requests already held finish.
TEST_F(Http2Peer, BoundsWhatAllPeersHoldTogetherWhateverTheirAddresses) {
  auto limits = patient_limits();
  limits.held = std::size_t{3} << 20;
  start(limits);
  // Each signed anew, so that once ended each is answered on its own.
  const auto block = [] {
    std::string b = signed_block("POST", "/hub/v1/tickets");
    for (int i = 0; i < 16; ++i) b += plain_field("x-f" + std::to_string(i % 10), std::string(1000, 'v'));
    return b;
  };
  constexpr std::size_t LIST = 16 * (4 + 1000 + 32);  // at least, as the hub counts it
  constexpr int ADDRESSES = 6;
  constexpr int STREAMS = 100;
  std::vector<std::unique_ptr<H2Peer>> peers;
  std::vector<int> kept;
  for (int a = 0; a < ADDRESSES; ++a) {
    peers.push_back(std::make_unique<H2Peer>(port, "127.0.4." + std::to_string(1 + a)));
    kept.push_back(open_held_streams(*peers.back(), block, STREAMS));
    EXPECT_LE(kept.back() * LIST, server::peer_hold_limit(limits)) << "address " << a;
  }
  const std::size_t all = static_cast<std::size_t>(std::accumulate(kept.begin(), kept.end(), 0));
  EXPECT_LE(all * LIST, limits.held) << testing::PrintToString(kept);
  // Half the bound is kept for the floors, the other half shared beyond them.
  EXPECT_GE(all * LIST, limits.held / 4) << "the shared room is used: " << testing::PrintToString(kept);
  EXPECT_EQ(kept.back(), 0) << "the last address's streams are all refused";

  // Larger than the room that the refused streams may have left.
  constexpr std::size_t BODY = 50'000;
  testing_support::RawClient other(port, {"http/1.1"}, "127.0.4.20");
  other.write(testing_support::signed_head("POST", "/hub/v1/tickets", BODY) + std::string(BODY, 'x'));
  ASSERT_TRUE(other.readable(20s));
  const auto refused = other.read();
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(refused[boost::beast::http::field::retry_after], "1");
  EXPECT_EQ(refused.body(), R"({"error_code":"busy","message":"The hub is busy; try again shortly."})");

  // The first address's requests end their bodies and are answered (refused as no ticket).
  auto& first = *peers.front();
  for (int i = 0; i < STREAMS; ++i)
    if (!first.resets.contains(1 + 2 * i)) first.send(frame(DATA, END_STREAM, 1 + 2 * i, ""));
  const auto answered = [&] {
    int n = 0;
    for (int i = 0; i < STREAMS; ++i) n += first.statuses.contains(1 + 2 * i);
    return n;
  };
  first.until([&](const Frame&) { return answered() == kept.front(); }, 60s);
  EXPECT_EQ(answered(), kept.front());

  peers.clear();
  // The hub lets go once it has seen the closes, which a busy machine may delay.
  int again = 0;
  for (int attempt = 0; attempt < 40 && again != kept.front(); ++attempt) {
    std::this_thread::sleep_for(250ms);
    H2Peer peer(port, "127.0.4.30");
    again = open_held_streams(peer, block, STREAMS);
  }
  EXPECT_EQ(again, kept.front()) << "closed connections give back what they held";
}

// A ticket as till A posts it, its alerts making the body about 4 KB.
std::string ticket_of_4_kb(const std::string& uuid) {
  auto ticket = testing_support::HubCore::ticket_post(uuid);
  ticket["alerts"] = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) ticket["alerts"].push_back(std::string(90, 'a'));
  return ticket.dump();
}

// The status of the answer on the stream, or "reset <code>", or what the connection did instead.
std::string outcome_on(H2Peer& peer, std::int32_t id) {
  peer.until([&](const Frame& f) { return (f.type == HEADERS || f.type == RST_STREAM) && f.stream == id; }, 20s);
  if (peer.statuses.contains(id)) return std::to_string(peer.statuses[id]);
  if (peer.resets.contains(id)) return "reset " + std::to_string(peer.resets[id]);
  return peer.closed() ? "closed" : "nothing";
}

// Four addresses whose streams each hold a body that never ends take all they may; a till on another address
// still has its health and its signed posts of 4 KB answered over both protocols, from the floor that every
// address keeps. A body past that floor while the rest is taken is refused for want of room, one past the
// route's limit as too large.
TEST_F(Http2Peer, ServesANewcomerWhileFourAddressesHoldAllTheyMay) {
  auto limits = patient_limits();
  limits.held = std::size_t{2} << 20;
  limits.total = 24;
  limits.per_peer = 4;
  start(limits);
  // Padded so that a stream counts 16 KiB as the hub counts it (8 KiB for the stream itself, its fields at their
  // cost, its body's buffer): four addresses at their bounds take the bound of all to the byte.
  const std::string block = signed_block("POST", "/hub/v1/tickets") + plain_field("x-pad", std::string(6400, 'p'));
  constexpr int ADDRESSES = 4;
  constexpr int STREAMS = 100;
  std::vector<std::unique_ptr<H2Peer>> peers;
  int kept = 0;
  for (int a = 0; a < ADDRESSES; ++a)
    for (std::size_t c = 0; c < limits.per_peer; ++c) {
      peers.push_back(std::make_unique<H2Peer>(port, "127.0.10." + std::to_string(1 + a)));
      kept += open_held_streams(*peers.back(), block, STREAMS, std::string(100, 'd'));
    }
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, ADDRESSES * static_cast<int>(limits.per_peer) * STREAMS) << "what the hub may hold is taken";

  const std::string from = "127.0.10.50";
  H2Peer till(port, from);
  till.headers(1, request_block("GET", "/hub/v1/health"), true);
  EXPECT_EQ(outcome_on(till, 1), "200") << "health over HTTP/2";
  const std::string posted = ticket_of_4_kb("t-h2");
  ASSERT_GE(posted.size(), 4000u);
  till.headers(3, signed_block("POST", "/hub/v1/tickets", posted), false);
  till.send(frame(DATA, END_STREAM, 3, posted));
  EXPECT_EQ(outcome_on(till, 3), "201") << "a signed post of 4 KB over HTTP/2";
  testing_support::RawClient plain(port, {"http/1.1"}, from);
  plain.write(testing_support::signed_message("POST", "/hub/v1/tickets", ticket_of_4_kb("t-h1")));
  const auto answered = plain.read_within(20s);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->result_int(), 201) << "a signed post of 4 KB over HTTP/1.1: " << answered->body();

  const struct {
    const char* what;
    std::size_t length;
    unsigned status;
    std::string retry_after;
    std::string body;
  } refusals[] = {
      {"a body past the address's floor while the rest is taken", 200'000, 503, "1",
       R"({"error_code":"busy","message":"The hub is busy; try again shortly."})"},
      {"a body past the route's limit", server::BODY_LIMIT + 1, 413, "",
       R"({"error_code":"too_large","message":"The request body is too large."})"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    testing_support::RawClient other(port, {"http/1.1"}, "127.0.10.51");
    other.write(testing_support::signed_head("POST", "/hub/v1/tickets", r.length));
    const auto refused = other.read_within(20s);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->result_int(), r.status);
    EXPECT_EQ(refused->operator[](boost::beast::http::field::retry_after), r.retry_after);
    EXPECT_EQ(refused->body(), r.body);
  }
}

// Requests whose signing fails on their head (a device the branch does not know, a time out of the window, a
// signature that is none) are answered while their bodies would still come, without a store step, and leave
// nothing held; one whose signature fails once its body has come needs no store step either. A connection
// that keeps sending such requests is told to go, over either protocol.
TEST_F(Http2Peer, AnswersForgedRequestsAtOnceHoldingNothingAndEndsTheConnectionsThatKeepSendingThem) {
  std::atomic<bool> store_held{false};
  auto limits = patient_limits();
  limits.held = std::size_t{4} << 20;  // an address 1 MiB: some forty of the streams below
  start(limits, [&](server::HubServerConfig& config) {
    config.on_store_step = [&store_held] {
      while (store_held.load()) std::this_thread::sleep_for(5ms);
    };
  });
  ASSERT_EQ(probe(), "") << "the branch's facts are read";
  store_held = true;
  struct StoreBack {
    std::atomic<bool>& held;
    ~StoreBack() { held = false; }
  } store_back{store_held};

  const std::int64_t now = time_util::now_ms();
  const auto block_of = [](const server::Request& request) {
    std::string block = request_block(request.method, request.target);
    for (const auto& [name, value] : request.headers) block += plain_field(name, value);
    return block;
  };
  const auto without_signature = [](server::Request request) {
    for (auto& [name, value] : request.headers)
      if (name == "x-vorlek-signature") value = std::string(64, 'z');
    return request;
  };
  const struct {
    const char* what;
    server::Request request;
    std::string status;
  } forged[] = {
      {"a device the branch does not know",
       signed_request("POST", "/hub/v1/tickets", {}, {.device = "till-unknown", .timestamp = now}), "403"},
      {"a time two minutes and a second off", signed_request("POST", "/hub/v1/tickets", {}, {.timestamp = now - 121'000}),
       "401"},
      {"a signature that is no signature",
       without_signature(signed_request("POST", "/hub/v1/tickets", {}, {.timestamp = now})), "401"},
  };
  std::string padded;
  for (int i = 0; i < 40; ++i) padded += plain_field("x-pad" + std::to_string(i % 10), std::string(200, 'p'));
  const std::string from = "127.0.11.1";
  H2Peer peer(port, from);
  std::int32_t id = 1;
  for (const auto& f : forged) {
    SCOPED_TRACE(f.what);
    peer.headers(id, block_of(f.request) + padded, false);
    peer.send(frame(DATA, 0, id, std::string(100, 'd')));
    EXPECT_EQ(outcome_on(peer, id), f.status) << "answered before its body has come";
    peer.until([&](const Frame& fr) { return fr.type == RST_STREAM && fr.stream == id; }, 20s);
    EXPECT_EQ(peer.resets[id], static_cast<std::uint32_t>(NGHTTP2_NO_ERROR)) << "the body is not waited for";
    id += 2;
  }
  // Known device, fresh time, a signature of another secret: refused once its body has come.
  const std::string body = ticket_of_4_kb("t-forged");
  peer.headers(id, signed_block("POST", "/hub/v1/tickets", body,
                                testing_support::Signing{.timestamp = now, .key = std::vector<std::uint8_t>(32, 9)}),
               false);
  peer.send(frame(DATA, END_STREAM, id, body));
  EXPECT_EQ(outcome_on(peer, id), "401");
  store_held = false;

  // What the forged requests held is all given back: the address keeps as many streams as a fresh one.
  const std::string held = signed_block("POST", "/hub/v1/tickets") + padded;
  H2Peer same(port, from);
  H2Peer fresh(port, "127.0.11.2");
  const int kept = open_held_streams(fresh, held, 60);
  EXPECT_LT(kept, 60) << "the address's bound is met";
  EXPECT_EQ(open_held_streams(same, held, 60), kept);

  // The fourth refusal ends the connection, over HTTP/2 and over HTTP/1.1.
  store_held = true;
  const auto forged_get = [&] {
    return signed_request("GET", "/hub/v1/devices", {},
                          testing_support::Signing{.timestamp = now, .key = std::vector<std::uint8_t>(32, 9)});
  };
  H2Peer again(port, "127.0.11.3");
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(server::REFUSED_SIGNINGS); ++i) {
    again.headers(1 + 2 * i, block_of(forged_get()), true);
    EXPECT_EQ(outcome_on(again, 1 + 2 * i), "401") << "request " << i;
  }
  again.until([](const Frame& f) { return f.type == GOAWAY; }, 20s);
  EXPECT_EQ(again.goaway, std::optional<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_FALSE(again.until([](const Frame&) { return false; }, 5s));
  EXPECT_TRUE(again.closed());

  testing_support::RawClient plain(port, {"http/1.1"}, "127.0.11.4");
  for (std::size_t i = 0; i < server::REFUSED_SIGNINGS; ++i) {
    plain.write(testing_support::http1_head(forged_get(), 0));
    const auto refused = plain.read_within(20s);
    ASSERT_TRUE(refused.has_value()) << "request " << i;
    EXPECT_EQ(refused->result_int(), 401);
    EXPECT_EQ(refused->keep_alive(), i + 1 < server::REFUSED_SIGNINGS) << "request " << i;
  }
  EXPECT_TRUE(plain.closed());
}

// Fields of one byte cost the hub more than RFC 9113 counts them: what the hub holds of such lists from many
// connections stays within the bound of all, as the heap counts it.
TEST_F(Http2Peer, HoldsListsOfSmallFieldsWithinTheBoundAtWhatTheyCost) {
  if (heap_bytes() == 0) GTEST_SKIP() << "the heap is counted by AddressSanitizer";
  auto limits = patient_limits();
  limits.held = std::size_t{6} << 20;
  start(limits);
  // As many fields as a list may have, with the pseudo-headers and the signing.
  std::string block = signed_block("POST", "/hub/v1/tickets");
  for (int i = 0; i < 118; ++i) block += plain_field(std::string(1, static_cast<char>('a' + i % 26)), "v");
  constexpr int ADDRESSES = 8;
  constexpr int CONNECTIONS = 3;
  constexpr int STREAMS = 100;
  std::vector<std::unique_ptr<H2Peer>> peers;
  for (int a = 0; a < ADDRESSES; ++a)
    for (int c = 0; c < CONNECTIONS; ++c) peers.push_back(std::make_unique<H2Peer>(port, "127.0.6." + std::to_string(1 + a)));
  for (auto& peer : peers) {
    peer->ping(0);
    peer->until([](const Frame& f) { return f.type == PING && (f.flags & ACK); }, 20s);
  }
  const std::size_t before = heap_bytes();
  int kept = 0;
  for (auto& peer : peers) kept += open_held_streams(*peer, block, STREAMS);
  const std::size_t grown = heap_bytes() - std::min(heap_bytes(), before);
  EXPECT_LT(kept, ADDRESSES * CONNECTIONS * STREAMS) << "the bound is met";
  EXPECT_GT(kept, 0);
  EXPECT_LE(grown, limits.held) << kept << " streams held; the heap grew by " << grown / 1024 << " KiB";
  std::printf("lists of 118 one-byte fields: %d streams held of %d, the heap grew by %zu KiB (bound %zu KiB)\n", kept,
              ADDRESSES * CONNECTIONS * STREAMS, grown / 1024, limits.held / 1024);
}

// Answers that a peer leaves untaken (its window stays shut) are held for it: counted in its address's bound
// and in the bound of all, they refuse its next streams, and then other addresses' too.
TEST_F(Http2Peer, CountsAnswersAPeerLeavesUntakenInWhatItHolds) {
  auto limits = patient_limits();
  limits.held = std::size_t{2} << 20;
  start(limits);
  for (int i = 0; i < 150; ++i) post("t-" + std::to_string(i));
  const auto ask = [](H2Peer& peer, std::int32_t id) {
    peer.headers(id, signed_block("GET", "/hub/v1/tickets/states?since=0&wait=0"), true);
    peer.until([&](const Frame& f) { return (f.type == HEADERS || f.type == RST_STREAM) && f.stream == id; }, 20s);
  };
  std::size_t size = 0;
  {
    H2Peer reader(port, "127.0.7.100", {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 30}});
    reader.send(frame(WINDOW_UPDATE, 0, 0, be32(1 << 30)));
    ask(reader, 1);
    while (const auto f = reader.until([](const Frame& f) { return f.type == DATA; }, 5s)) {
      size += f->payload.size();
      if (f->flags & END_STREAM) break;
    }
  }
  ASSERT_GT(size, std::size_t{50'000});
  constexpr int ADDRESSES = 5;
  constexpr int ASKED = 20;
  std::vector<std::unique_ptr<H2Peer>> peers;
  std::vector<int> answered;
  for (int a = 0; a < ADDRESSES; ++a) {
    auto& peer = *peers.emplace_back(std::make_unique<H2Peer>(
        port, "127.0.7." + std::to_string(1 + a),
        std::vector<std::pair<std::uint16_t, std::uint32_t>>{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}}));
    int n = 0;
    for (int i = 0; i < ASKED; ++i) {
      ask(peer, 1 + 2 * i);
      if (peer.statuses[1 + 2 * i] == 200) ++n;
      else
        EXPECT_EQ(peer.resets[1 + 2 * i], static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM)) << "stream " << 1 + 2 * i;
    }
    answered.push_back(n);
    // An answer already admitted is kept whole, even the one that takes the address past its bound.
    EXPECT_LE(static_cast<std::size_t>(std::max(n - 1, 0)) * size, server::peer_hold_limit(limits)) << "address " << a;
    EXPECT_LT(n, ASKED) << "address " << a;
  }
  const std::size_t all = static_cast<std::size_t>(std::accumulate(answered.begin(), answered.end(), 0));
  EXPECT_LE(all * size, limits.held + ADDRESSES * size) << testing::PrintToString(answered);
  EXPECT_LE(answered.back(), 1) << testing::PrintToString(answered);
  std::printf("answers of %zu bytes left untaken, kept from each address: %s\n", size,
              testing::PrintToString(answered).c_str());
}

// A peer that sends requests and reads none of its answers is no longer read once the hub's answers wait for
// it: its further requests stay in its socket, and the connection is closed at the answer deadline.
TEST_F(Http2Peer, StopsReadingAPeerThatTakesNothingAndClosesItAtTheAnswerDeadline) {
  auto limits = patient_limits();
  limits.answer = 2s;
  start(limits);
  UntakingPeer untaking(port, "127.0.10.1");
  ASSERT_GE(untaking.hub_end.descriptor, 0);
  constexpr int REQUESTS = 40'000;
  std::string requests;
  for (int i = 0; i < REQUESTS; ++i)
    requests += header_frames(1 + 2 * i, request_block("GET", "/hub/v1/health"), true);
  untaking.send(requests);
  ASSERT_TRUE(untaking.held_back()) << "the hub ended the connection before its answers waited";
  H2Peer other(port, "127.0.10.2");
  other.headers(1, request_block("GET", "/hub/v1/health"), true);
  other.until([](const Frame& f) { return f.type == HEADERS && f.stream == 1; }, 20s);
  EXPECT_EQ(other.statuses[1], 200) << "another peer is served meanwhile";
  untaking.wait_until_ended();
  EXPECT_LT(untaking.sent, requests.size()) << "the hub read every request of a peer that took none of its answers";
  EXPECT_FALSE(still_open(untaking.hub_end)) << "closed at the answer deadline";
}

// At the total, a connection whose peer has taken nothing of its answers for the stall limit waits for its peer:
// with every place so held, a newcomer from a fresh address is admitted in the place of one of the address that
// holds the most, and served, while the address within its share keeps its own.
TEST_F(Http2Peer, AdmitsANewcomerWhileEveryPlaceIsHeldByPeersThatTakeNothing) {
  std::string http2_requests, http1_requests;
  for (int i = 0; i < 40'000; ++i) {
    http2_requests += header_frames(1 + 2 * i, request_block("GET", "/hub/v1/health"), true);
    http1_requests += "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n";
  }
  const struct {
    UntakingPeer::Speaks speaks;
    const std::string& requests;
    const char* what;
  } cases[] = {
      {UntakingPeer::Speaks::Http2, http2_requests, "HTTP/2 streams"},
      {UntakingPeer::Speaks::Http1, http1_requests, "HTTP/1.1 requests pipelined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto limits = placing_limits(4, 3);
    limits.stall = 200ms;
    start(limits);
    const std::string most = "127.0.11.1", within = "127.0.11.2";
    std::vector<std::unique_ptr<UntakingPeer>> untaking;
    for (const std::string& from : {most, most, most, within}) {
      untaking.push_back(std::make_unique<UntakingPeer>(port, from, c.speaks));
      untaking.back()->send(c.requests);
      ASSERT_TRUE(untaking.back()->writes_wait()) << from;
    }
    // Refused until the hub sees that the answers go untaken.
    std::string admitted = "refused";
    std::unique_ptr<RawClient> newcomer;
    for (int attempt = 0; attempt < 200 && admitted == "refused"; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(100ms);
      newcomer = std::make_unique<RawClient>(port, RawClient::Unshaken{}, "127.0.11.3");
      admitted = handshake(*newcomer, 20s);
    }
    ASSERT_EQ(admitted, "started");
    EXPECT_EQ(health_of(*newcomer), 200);
    int cut = 0;
    for (int i = 0; i < 3; ++i) cut += still_open(untaking[i]->hub_end) ? 0 : 1;
    EXPECT_EQ(cut, 1) << "one place of the address that holds the most is given up";
    EXPECT_TRUE(still_open(untaking[3]->hub_end)) << "an address within its share keeps its place";
    newcomer.reset();
    untaking.clear();
    hub.reset();
  }
}

// What waits for a peer that takes nothing (here the acknowledgements of its PINGs) counts in what its address
// holds: past its share, the address's new streams are refused, while another address is served.
TEST_F(Http2Peer, CountsWhatWaitsForAPeerToTakeInItsAddresssHold) {
  auto limits = patient_limits();
  limits.held = 256 << 10;
  limits.total = 8;  // every address's floor, a sixteenth of the bound, takes a health check
  start(limits);
  std::string pings;
  for (std::uint32_t i = 0; i < 20'000; ++i) pings += frame(PING, 0, 0, be32(0) + be32(i));
  std::vector<std::unique_ptr<UntakingPeer>> untaking;
  for (int c = 0; c < 3; ++c) {
    auto& peer = *untaking.emplace_back(std::make_unique<UntakingPeer>(port, "127.0.11.1"));
    ASSERT_GE(peer.hub_end.descriptor, 0);
    peer.send(pings);
    EXPECT_TRUE(peer.held_back()) << "connection " << c << " is still open";
  }
  const auto health = [&](const std::string& from) {
    H2Peer peer(port, from);
    peer.headers(1, request_block("GET", "/hub/v1/health"), true);
    peer.until([](const Frame& f) { return (f.type == HEADERS || f.type == RST_STREAM) && f.stream == 1; }, 20s);
    return peer.resets.contains(1) ? "reset " + std::to_string(peer.resets[1]) : std::to_string(peer.statuses[1]);
  };
  // Their sockets may show that the hub reads no more while it still fills its buffers for them; once those
  // are full, the address's health check is refused.
  const std::string refused = "reset " + std::to_string(NGHTTP2_REFUSED_STREAM);
  std::string first = health("127.0.11.1");
  for (const auto asked = steady_clock::now(); first != refused && steady_clock::now() - asked < 20s;
       first = health("127.0.11.1"))
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(first, refused);
  EXPECT_EQ(health("127.0.11.2"), "200");
  untaking.clear();
  // What they held is given back as their connections end, a moment after their sockets closed.
  std::string again = health("127.0.11.1");
  for (const auto closed = steady_clock::now(); again != "200" && steady_clock::now() - closed < 10s;
       again = health("127.0.11.1"))
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(again, "200");
}

// A request, or a connection's own step, that throws (memory running out) ends only that request or that
// connection, and gives back its place: after three of them from one address whose limit is two connections,
// the address's next connection is admitted and answered. The failure is logged once while it repeats.
TEST_F(Http2Peer, EndsOnlyWhatThrowsAndGivesBackItsPlace) {
  const struct {
    const char* what;
    bool http2;
    bool in_request;
  } cases[] = {
      {"a request over HTTP/1.1", false, true},
      {"a connection step over HTTP/1.1", false, false},
      {"a request over HTTP/2", true, true},
      {"a connection step over HTTP/2, in nghttp2's callback", true, false},
  };
  const std::string from = "127.0.5.1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::LogCapture log;
    std::atomic<int> failing{3};
    auto limits = patient_limits();
    limits.per_peer = 2;
    start(limits, [&](server::HubServerConfig& config) {
      auto fail = [&failing] {
        if (failing.fetch_sub(1) > 0) throw std::bad_alloc();
      };
      (c.in_request ? config.on_request : config.on_request_head) = fail;
    });
    // Each failed one stays open on the client's side, as a till's connection would. What a health request
    // from the address met: its status, or the reset of its stream, or the close or refusal of its connection.
    std::vector<std::unique_ptr<testing_support::RawClient>> plain;
    std::vector<std::unique_ptr<H2Peer>> streams;
    const auto ask = [&]() -> std::string {
      bool connected = false;
      try {
        if (c.http2) {
          auto& peer = *streams.emplace_back(std::make_unique<H2Peer>(port, from));
          connected = true;
          peer.headers(1, request_block("GET", "/hub/v1/health"), true);
          peer.until([](const Frame& f) { return (f.type == HEADERS || f.type == RST_STREAM) && f.stream == 1; },
                     20s);
          if (peer.statuses.contains(1)) return std::to_string(peer.statuses[1]);
          if (peer.resets.contains(1)) return "reset " + std::to_string(peer.resets[1]);
          return peer.closed() ? "closed" : "nothing";
        }
        auto& client = *plain.emplace_back(std::make_unique<testing_support::RawClient>(
            port, std::vector<std::string>{"http/1.1"}, from));
        connected = true;
        client.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
        const auto answer = client.read_within(20s);
        if (!answer) return "nothing";
        return answer->result_int() == 200 ? "200" : std::to_string(answer->result_int()) + " " + answer->body();
      } catch (const boost::system::system_error&) {
        return connected ? "closed" : "refused";
      }
    };
    const std::string expected =
        !c.in_request ? (c.http2 ? "reset " + std::to_string(NGHTTP2_INTERNAL_ERROR) : "closed")
        : c.http2     ? "500"
                      : R"(500 {"error_code":"hub_error","message":"std::bad_alloc"})";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(), expected) << "try " << i;
    EXPECT_EQ(ask(), "200") << "the address's next connection is admitted and answered";
    const std::string text = log.text();
    const std::string failed = c.in_request ? "a request failed" : "a connection failed";
    const auto first = text.find(failed);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(failed, first + 1), std::string::npos) << "once while it repeats: " << text;
    plain.clear();
    streams.clear();
    hub.reset();
  }
}

// A connection's place is held until the last of its work has ended, not only its reading and writing: an
// answer still with the store when its peer has gone keeps it, and the address's next connection, past its limit
// of one, waits for it; it starts once the answer has ended.
TEST_F(Http2Peer, HoldsAConnectionsPlaceUntilItsLastAnswerHasEnded) {
  std::promise<void> store_entered, store_released;
  auto released = store_released.get_future().share();
  std::atomic<bool> armed{false};  // the next store step waits for the release
  std::shared_ptr<const server::ConnectionRegistry> registry;
  auto limits = placing_limits(512, 1);
  start(limits, [&](server::HubServerConfig& config) {
    config.on_store_step = [&, released] {
      if (!armed.exchange(false)) return;
      store_entered.set_value();
      released.wait_for(60s);
    };
    config.on_registry = [&](std::shared_ptr<const server::ConnectionRegistry> r) { registry = std::move(r); };
  });
  ASSERT_TRUE(registry);
  const std::string from = "127.0.15.1";
  auto gone = std::make_unique<H2Peer>(port, from);
  const HubEnd hub_end = hub_end_of(gone->socket().local_endpoint());
  armed = true;
  gone->headers(1, request_block("GET", "/hub/v1/health"), true);
  ASSERT_EQ(store_entered.get_future().wait_for(20s), std::future_status::ready);
  gone->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both);
  gone.reset();
  for (const auto began = steady_clock::now(); still_open(hub_end) && steady_clock::now() - began < 20s;)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(still_open(hub_end)) << "the connection ended its reading and writing";
  ASSERT_EQ(registry->open_from(from), 1u) << "its answer, still with the store, holds its place";
  RawClient next(port, RawClient::Unshaken{}, from);
  for (const auto began = steady_clock::now(); registry->waiting() == 0 && steady_clock::now() - began < 20s;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(registry->waiting(), 1u) << "the next connection waits for the place";
  EXPECT_EQ(registry->open_from(from), 1u);
  store_released.set_value();
  EXPECT_EQ(handshake(next, 20s), "started");
  EXPECT_EQ(health_of(next), 200);
  EXPECT_EQ(registry->open_from(from), 1u);
  EXPECT_EQ(registry->waiting(), 0u);
}

}  // namespace http2_peer_test
