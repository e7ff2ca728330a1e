#include "tests/support/scale_simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr auto idle_poll = std::chrono::milliseconds(2);

}  // namespace

ScaleSimulator::ScaleSimulator(RequestLength request_length, Answer answer)
    : request_length_(std::move(request_length)), answer_(std::move(answer)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
  port_ = ::ptsname(master_);
  slave_ = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("no pty slave");
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  ::pthread_setname_np(thread_.native_handle(), "scale-sim");
}

ScaleSimulator::~ScaleSimulator() {
  unplug();
  ::close(slave_);
}

void ScaleSimulator::send(Bytes bytes, std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  due_.push_back({Clock::now() + after, std::move(bytes)});
}

void ScaleSimulator::stream(std::function<Bytes()> next, std::chrono::milliseconds period) {
  std::lock_guard lock(mutex_);
  stream_next_ = std::move(next);
  stream_period_ = period;
  next_stream_ = Clock::now();
}

std::vector<ScaleSimulator::Request> ScaleSimulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScaleSimulator::unplug() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void ScaleSimulator::write_due(Clock::time_point now) {
  std::vector<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    if (stream_next_ && now >= next_stream_) {
      due_.push_back({now, stream_next_()});
      next_stream_ += stream_period_;
    }
    std::ranges::stable_sort(due_, {}, &Due::at);
    const auto ready = std::ranges::find_if(due_, [&](const Due& d) { return d.at > now; });
    for (auto d = due_.begin(); d != ready; ++d) out.push_back(std::move(d->bytes));
    due_.erase(due_.begin(), ready);
  }
  for (const auto& bytes : out) {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
}

void ScaleSimulator::run(std::stop_token stop) {
  Bytes pending;
  while (!stop.stop_requested()) {
    write_due(Clock::now());
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(idle_poll.count())) <= 0 || !(p.revents & POLLIN)) {
      // A hang-up (no slave open) would wake poll at once; pause instead of spinning.
      if (p.revents & POLLHUP) std::this_thread::sleep_for(idle_poll);
      continue;
    }
    std::uint8_t buffer[256];
    const auto n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(idle_poll);
      continue;
    }
    const auto now = Clock::now();
    pending.insert(pending.end(), buffer, buffer + n);
    for (auto length = request_length_(pending); length > 0 && length <= pending.size();
         length = request_length_(pending)) {
      Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
      auto chunks = answer_ ? answer_(request) : std::vector<Chunk>{};
      std::lock_guard lock(mutex_);
      requests_.push_back({request, now});
      auto at = now;
      for (auto& chunk : chunks) {
        at += chunk.after;
        due_.push_back({at, std::move(chunk.bytes)});
      }
    }
  }
}

std::size_t mettler8217_request(std::span<const std::uint8_t> received) {
  if (received.empty()) return 0;
  if (received[0] != 'T') return 1;
  return received.size() >= 2 ? 2 : 0;
}

std::size_t cas_db2_request(std::span<const std::uint8_t> received) {
  // Requests carry no length before their end; they end in ETX EOT LEN with LEN the bytes before it.
  for (std::size_t end = 2; end + 2 < received.size(); ++end)
    if (received[end] == 0x03 && received[end + 1] == 0x04 && received[end + 2] == end + 2) return end + 3;
  return 0;
}

ScaleSimulator::RequestLength requests_of(std::size_t length) {
  return [length](std::span<const std::uint8_t> received) { return received.size() >= length ? length : 0; };
}

}  // namespace testing_support
