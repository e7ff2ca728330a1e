#pragma once
// A pseudo-terminal pair standing in for a serial or USB printer: the code under test opens the slave's
// path, the test reads and answers at the master. The pair keeps one raw slave descriptor open, so the master
// never sees a hang-up between the code's opens, and line settings made by the code stay readable.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ::ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("pty slave");
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  ~PtyPair() {
    ::close(slave_);
    ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }

  // The line speed as last set on the slave.
  speed_t speed() const {
    termios tio{};
    ::tcgetattr(master_, &tio);
    return ::cfgetospeed(&tio);
  }
  void set_speed(speed_t speed) {
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }

  // What the code wrote, read at the master until `count` bytes came or the limit passed.
  std::vector<std::uint8_t> read_master(std::size_t count,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::vector<std::uint8_t> got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Whatever the code wrote and nobody read yet.
  std::vector<std::uint8_t> drain_master() const { return read_master(SIZE_MAX, std::chrono::milliseconds(50)); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Answers ESC/POS status requests (DLE EOT n) written to the pty from a script: n → the byte, or silence.
class PtyStatusResponder {
 public:
  PtyStatusResponder(const PtyPair& pty, std::map<std::uint8_t, std::optional<std::uint8_t>> answers)
      : pty_(pty), answers_(std::move(answers)), thread_([this] { run(); }) {}
  ~PtyStatusResponder() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::uint8_t> received() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    std::size_t scanned = 0;
    while (!stop_) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      std::uint8_t buffer[256];
      ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      seen_.insert(seen_.end(), buffer, buffer + n);
      for (; scanned + 3 <= seen_.size(); ++scanned) {
        if (seen_[scanned] != 0x10 || seen_[scanned + 1] != 0x04) continue;
        auto answer = answers_.find(seen_[scanned + 2]);
        if (answer != answers_.end() && answer->second) {
          std::uint8_t byte = *answer->second;
          (void)::write(pty_.master(), &byte, 1);
        }
        scanned += 2;
      }
    }
  }

  const PtyPair& pty_;
  std::map<std::uint8_t, std::optional<std::uint8_t>> answers_;
  mutable std::mutex mutex_;  // guards seen_
  std::vector<std::uint8_t> seen_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace testing_support
