#pragma once
// Inside the hub server: what an HTTP/2 connection waits for and until when, which gives its turn among the
// connections and its one deadline; and, once that deadline has passed, what is late.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hub/connections.hpp"
#include "hub/h2_stream.hpp"

namespace server {

using H2Clock = std::chrono::steady_clock;

// The connection's own part in it, besides its streams.
struct H2Timing {
  bool writing = false;
  H2Clock::time_point write_started{};
  H2Clock::time_point progressed{};     // the start of a write or of an answer, or the last bytes the peer took
  H2Clock::time_point last_exchange{};  // the last frame that carried request or answer bytes
  std::size_t working = 0;              // requests with the router
};

// Requests still arriving (each within the body's time from its start), answers not yet sent whole (each within
// the answer's time from its submission), a write in progress; with none of them and no request with the
// router the connection is idle, from the last frame that carried request or answer bytes. PINGs, SETTINGS and
// WINDOW_UPDATEs carry none. Answers of which the peer has taken nothing for the stall limit are stalled: they
// wait for the peer.
struct H2Waits {
  H2Clock::time_point due = H2Clock::time_point::max();
  bool arriving = false;
  bool answering = false;
  bool stalled = false;
  bool idle = false;
};
H2Waits h2_waits(const H2Streams& streams, const H2Timing& timing, const ConnectionLimits& limits,
                 H2Clock::time_point now);

// Once a deadline has passed: the streams whose answers are late, to be reset, and whether the connection is to
// be cut (a late request or write, or idleness once the late streams are reset).
struct H2Overdue {
  std::vector<std::int32_t> late;
  bool cut = false;
};
H2Overdue h2_overdue(const H2Streams& streams, const H2Timing& timing, const ConnectionLimits& limits,
                     H2Clock::time_point now);

}  // namespace server
