#pragma once
// A serial scale played by a thread at the master side of a pseudo-terminal. The code under test opens
// port() as the scale's serial port; the simulator reads what it sends byte for byte, cuts it into
// requests, and answers each request with bytes written after set pauses. It can also stream frames on
// its own, send unasked bytes, and be unplugged (the master is closed: the port then reads end of data
// and its writes fail).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ScaleSimulator {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Clock = std::chrono::steady_clock;

  // Bytes written `after` the request was complete, or after the chunk before.
  struct Chunk {
    Bytes bytes;
    std::chrono::milliseconds after{0};
  };
  // The length of the complete request at the front of what was received and not yet taken; 0 while
  // it is incomplete.
  using RequestLength = std::function<std::size_t(std::span<const std::uint8_t>)>;
  using Answer = std::function<std::vector<Chunk>(const Bytes& request)>;
  struct Request {
    Bytes bytes;
    Clock::time_point at;  // when its last byte arrived
  };

  ScaleSimulator(RequestLength request_length, Answer answer);
  ~ScaleSimulator();
  ScaleSimulator(const ScaleSimulator&) = delete;
  ScaleSimulator& operator=(const ScaleSimulator&) = delete;

  // The slave side's path, for the code under test to open.
  const std::string& port() const { return port_; }

  // Writes bytes of the scale's own accord, after the pause.
  void send(Bytes bytes, std::chrono::milliseconds after = std::chrono::milliseconds(0));
  // Writes next() every period from now on (a streaming scale).
  void stream(std::function<Bytes()> next, std::chrono::milliseconds period);
  // Every request taken so far, in order.
  std::vector<Request> requests() const;
  // Closes the master; answers not yet written are dropped.
  void unplug();

 private:
  struct Due {
    Clock::time_point at;
    Bytes bytes;
  };
  void run(std::stop_token stop);
  void write_due(Clock::time_point now);

  RequestLength request_length_;
  Answer answer_;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the master sees no hang-up between the code's opens
  std::string port_;
  mutable std::mutex mutex_;  // guards requests_, due_, stream_next_, stream_period_, next_stream_
  std::vector<Request> requests_;
  std::vector<Due> due_;
  std::function<Bytes()> stream_next_;
  std::chrono::milliseconds stream_period_{0};
  Clock::time_point next_stream_;
  std::jthread thread_;
};

// Requests of an 8217 scale: "W" and "Z" alone, "T" with its CR.
std::size_t mettler8217_request(std::span<const std::uint8_t> received);
// Requests of a DB-II scale: SOH STX ... ETX EOT LEN packets.
std::size_t cas_db2_request(std::span<const std::uint8_t> received);
// Requests of a fixed length (a continuous scale's request bytes).
ScaleSimulator::RequestLength requests_of(std::size_t length);

}  // namespace testing_support
