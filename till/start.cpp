#include "till/start.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/disk_failure.hpp"
#include "core/error_kinds.hpp"
#include "core/logging.hpp"
#include "platform/files.hpp"
#include "records/time_util.hpp"
#include "records/utf8_text.hpp"
#include "till/image_ops.hpp"
#include "till/image_worker.hpp"
#include "till/open_device.hpp"
#include "till/sync_cycle.hpp"
#include "till/workers.hpp"

namespace workers {

namespace {

namespace fs = std::filesystem;

// The device folder named in "current-device"; none only when the file is missing. A file that is there but
// cannot be read, or names no folder, is the disk's failure: taking it for a till never set up would offer to
// set up a new device beside this one and its unsent records.
std::expected<std::optional<std::string>, errors::PosError> current_device(const fs::path& data_dir) {
  const fs::path file = data_dir / "current-device";
  auto content = platform::files::read_file(file);
  if (!content) return std::unexpected(errors::file_failure(std::move(content.error()), file));
  if (!*content) return std::nullopt;
  const std::string text((*content)->begin(), (*content)->end());
  const std::string_view name = utf8::trim(text);
  if (name.empty()) return std::unexpected(errors::PosError{errors::kinds::Io{file.string() + ": names no device"}});
  return std::string(name);
}

// Starts the four workers in order; a thread the system refuses is left out. A core without the printing
// layer (no print_ops) or the kitchen layer (no later_ops) starts no worker for it: there is nothing to run.
void start_workers(const std::shared_ptr<till::Till>& till) {
  std::vector<std::thread> started;
  auto keep = [&](std::optional<std::thread> thread) {
    if (thread) started.push_back(std::move(*thread));
  };
  keep(start_named(SYNC_THREAD, [till] { sync_loop(till, sync_cycle); }));
  if (till->print_ops) keep(start_named(PRINT_THREAD, [till] { till->print_ops->print_loop(till); }));
  keep(start_named(IMAGES_THREAD, [till] { images_loop(till); }));
  if (till->later_ops) keep(start_named(KITCHEN_THREAD, [till] { kitchen_loop(till); }));
  auto lock = till->workers.mutex.lock();
  for (auto& thread : started) till->workers.value.push_back(std::move(thread));
}

}  // namespace

std::expected<TillHandle, errors::PosError> start(till::HostConfig config, std::shared_ptr<till::LaterOps> later_ops,
                                                  std::shared_ptr<till::PrintOps> print_ops) {
  std::error_code ec;
  fs::create_directories(config.data_dir, ec);
  if (ec) return std::unexpected(errors::file_failure(platform::IoError::from_code(ec), config.data_dir));
  if (config.file_logging) logging::init(config.data_dir / "logs");
  image_ops::prune_kept_pictures(config.data_dir, time_util::now_ms());

  auto till = std::make_shared<till::Till>(std::move(config), std::move(later_ops), std::move(print_ops));
  auto name = current_device(till->config.data_dir);
  if (!name) return std::unexpected(std::move(name.error()));
  if (*name) {
    if (auto opened = till::open_device(*till, **name); !opened) {
      shutdown(*till);
      return std::unexpected(std::move(opened.error()));
    }
  }
  if (till->config.start_workers) start_workers(till);
  return TillHandle(std::move(till));
}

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
