#include "till/start.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace workers {

TillHandle& TillHandle::operator=(TillHandle&& other) noexcept {
  if (this != &other) {
    if (till_) shutdown(*till_);
    till_ = std::move(other.till_);
  }
  return *this;
}

TillHandle::~TillHandle() {
  if (till_) shutdown(*till_);
}

void shutdown(till::Till& till) {
  till.stopping.store(true);
  till.sync_wake.notify();
  till.print_wake.notify();
  till.images_wake.notify();
  till.kitchen_wake.notify();

  std::vector<std::thread> workers;
  if (auto lock = till.workers.mutex.lock()) workers = std::exchange(till.workers.value, {});
  for (auto& worker : workers) worker.join();

  // After the workers: the kitchen worker's last pass may still have started one.
  std::vector<till::SendThread> sends;
  if (auto lock = till.kitchen_sends.mutex.lock()) sends = std::exchange(till.kitchen_sends.value, {});
  for (auto& send : sends) send.thread.join();
}

}  // namespace workers

namespace till {

std::string user_agent(const HostConfig& config) {
  return "VorlekTill/" + config.app_version + " (" + config.platform + ")";
}

std::string text_before_dash(std::string_view text) { return std::string(text.substr(0, text.find('-'))); }

}  // namespace till
