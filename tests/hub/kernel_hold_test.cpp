// What peers that take nothing make the hub's machine hold in the kernel: the bytes the hub wrote that wait in its
// sockets, bounded per socket whatever a peer sends, and none left behind in a socket the hub has closed.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_thread.hpp"
#include "hub/server.hpp"
#include "records/time_util.hpp"
#include "tests/hub/h2_peer.hpp"
#include "tests/hub/hub_end.hpp"
#include "tests/hub/hub_fixture.hpp"
#include "tests/hub/raw_client.hpp"
#include "tests/hub/untaking_peer.hpp"

namespace kernel_hold_test {

using namespace testing_support;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The hub's socket of a connection, as the kernel lists it in /proc/net/tcp: its state and what it holds unsent,
// also once no descriptor of the hub names it. None when the kernel has let go of it.
struct Listed {
  int state = 0;
  std::size_t unsent = 0;
};
std::optional<Listed> listed(std::uint16_t hub_port, std::uint16_t peer_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues;
    in >> slot >> local >> remote >> state >> queues;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (port_of(local) == hub_port && port_of(remote) == peer_port)
      return Listed{static_cast<int>(std::stoul(state, nullptr, 16)),
                    static_cast<std::size_t>(std::stoul(queues.substr(0, queues.find(':')), nullptr, 16))};
  }
  return std::nullopt;
}

// Deadlines far enough off that a busy machine's slowness ends no connection of a test about what is held.
server::ConnectionLimits patient_limits() {
  server::ConnectionLimits limits;
  limits.idle = limits.body = limits.answer = limits.stall = 10min;
  return limits;
}

class KernelHold : public HubCore {
 protected:
  void start(server::ConnectionLimits limits) {
    server::HubServerConfig config;
    config.port = 0;
    config.connections = limits;
    config.on_frame = [this] { ++taken; };
    config.on_request_head = [this] { ++taken; };
    port = start_hub_thread(std::move(config), hub);
    ASSERT_NE(port, 0);
  }

  std::optional<server::HubThread> hub;
  std::uint16_t port = 0;
  std::atomic<std::size_t> taken{0};  // HTTP/2 frames and HTTP/1.1 request heads the hub has begun to read
};

// What the hub holds of its answers in its own buffers, ahead of the socket: what waits to be written and is
// being written, a TLS record, and what one read's frames queue in nghttp2.
constexpr std::size_t AHEAD_OF_SOCKET = 128 << 10;

// A peer that sends and never reads, whatever it sends, makes the hub hold no more in its socket than the bound of
// one socket, and is read no further once the hub's answers wait for it: what the hub has taken stays within what
// the peer's kernel and the hub's bounds hold of the answers, while the peer sends on.
TEST_F(KernelHold, APeerThatReadsNothingFillsNoMoreThanItsSocketsBoundAndIsReadNoFurther) {
  const struct {
    const char* what;
    UntakingPeer::Speaks speaks;
    std::string unit;
    std::size_t answered;  // the least the hub writes for each frame or request it takes
  } cases[] = {
      {"PINGs", UntakingPeer::Speaks::Http2, frame(PING, 0, 0, be32(0) + be32(7)), 17},
      // Of two entries each: a read of empty ones queues more acknowledgements than nghttp2 lets wait, and it
      // ends the connection.
      {"SETTINGS", UntakingPeer::Speaks::Http2,
       testing_support::settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 65535}, {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384}}),
       9},
      {"WINDOW_UPDATEs between PINGs", UntakingPeer::Speaks::Http2,
       frame(WINDOW_UPDATE, 0, 0, be32(1)) + frame(PING, 0, 0, be32(0) + be32(7)), 8},
      {"HTTP/1.1 health requests pipelined", UntakingPeer::Speaks::Http1, "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n",
       200},
  };
  const auto limits = patient_limits();
  const std::size_t bound = server::socket_unsent_bound(limits);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    taken = 0;
    start(limits);
    auto flooding = std::make_unique<UntakingPeer>(port, "127.0.14.1", c.speaks, UntakingPeer::Buffers::AsMade);
    UntakingPeer& flood = *flooding;
    flood.flood(c.unit);
    ASSERT_GE(flood.hub_end.descriptor, 0);
    ASSERT_TRUE(flood.full_both_ways()) << "the peer's writes never waited; it sent " << flood.sent << (still_open(flood.hub_end) ? "" : ", and the hub closed the connection") << "; " << flood.state();
    const auto within_bounds = [&] {
      EXPECT_LE(static_cast<std::size_t>(unsent(flood.hub_end.descriptor)), bound);
      EXPECT_LE(taken * c.answered, flood.received() + bound + AHEAD_OF_SOCKET)
          << "taken " << taken << ", the peer sent " << flood.sent;
    };
    within_bounds();
    // Another peer is answered meanwhile, and still the first is read no further.
    H2Peer other(port, "127.0.14.2");
    other.headers(1, request_block("GET", "/hub/v1/health"), true);
    other.until([](const Frame& f) { return f.type == HEADERS && f.stream == 1; }, 20s);
    EXPECT_EQ(other.statuses[1], 200);
    EXPECT_TRUE(flood.full_both_ways());
    within_bounds();
    flooding.reset();
    hub.reset();
  }
}

// A connection the hub closes while its peer has not taken what the hub wrote leaves nothing in the kernel: its
// socket is reset, not left to linger with the bytes, counted by no connection, for as long as the peer likes. The
// peer asks for an answer larger than the socket holds and for the connection to end after it, and takes nothing.
TEST_F(KernelHold, AClosedConnectionLeavesNoUnsentBytesBehind) {
  const std::string list = large_list().first;
  auto closing = signed_request("GET", list, "", Signing{.timestamp = time_util::now_ms()});
  closing.headers.emplace_back("connection", "close");
  const struct {
    const char* what;
    UntakingPeer::Speaks speaks;
    std::string request;
  } cases[] = {
      {"HTTP/1.1", UntakingPeer::Speaks::Http1, http1_head(closing, 0)},
      {"HTTP/2", UntakingPeer::Speaks::Http2,
       testing_support::settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 30}}) +
           frame(WINDOW_UPDATE, 0, 0, be32(1 << 30)) + header_frames(1, signed_block("GET", list), true) +
           frame(GOAWAY, 0, 0, be32(0) + be32(NGHTTP2_NO_ERROR))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto limits = patient_limits();
    limits.answer = 1s;
    start(limits);
    // Asks for the list once and takes none of it.
    auto asking = std::make_unique<UntakingPeer>(port, "127.0.14.3", c.speaks, UntakingPeer::Buffers::AsMade);
    UntakingPeer& peer = *asking;
    peer.send(c.request);
    ASSERT_GE(peer.hub_end.descriptor, 0);
    for (const auto began = steady_clock::now(); still_open(peer.hub_end) && steady_clock::now() - began < 60s;)
      std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(still_open(peer.hub_end)) << "closed after its answer, or cut at the answer deadline";
    const auto left = listed(port, peer.socket().local_endpoint().port());
    EXPECT_TRUE(!left || left->unsent == 0) << "state " << left->state << ", " << left->unsent << " bytes unsent";
    asking.reset();
    hub.reset();
  }
}

}  // namespace kernel_hold_test
