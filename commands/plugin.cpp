#include "commands/plugin.hpp"

#include <malloc.h>

#include <exception>
#include <spdlog/spdlog.h>
#include <utility>

#include "bookings/birthday_treats.hpp"
#include "bookings/restaurant_layer.hpp"
#include "commands/call.hpp"
#include "commands/managed.hpp"
#include "selling/print_worker.hpp"

namespace commands {

namespace {

// Free memory each thread's heap keeps rather than returning it to the system.
constexpr int kThreadHeapPad = 4 << 20;

// A handler that throws before it has answered answers as a failed task.
void run_command_handler(Handler handler, Call call) {
  const Reply reply = call.reply();
  const std::string command = call.command();
  try {
    handler(std::move(call));
  } catch (const std::exception& e) {
    reply.reject(CommandError::task_broke_off(command, e.what()).to_json());
  } catch (...) {
    reply.reject(CommandError::task_broke_off(command, nullptr).to_json());
  }
}

}  // namespace

Plugin::Plugin(HostConfigFn host_config, Registry handlers)
    : host_config_(std::move(host_config)), handlers_(std::move(handlers)), managed_(std::make_unique<Managed>()) {}

Plugin::~Plugin() { finish(); }

std::expected<void, std::string> Plugin::setup(const Shell& shell) {
  if (managed_->slot) return std::unexpected(std::string("the plugin is set up already"));
  auto dir = shell.local_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  managed_->emit = shell.emit;
  // Each command thread frees a large pricing context and then writes a large answer: keep some free memory
  // in each thread's heap instead of handing it back and faulting fresh pages in on every call.
  mallopt(M_TOP_PAD, kThreadHeapPad);
  reservation_ops::register_bill_treats(std::make_shared<reservation_ops::BookingTreats>());
  // The print worker also retries the kitchen tickets whose print failed, through the same layer.
  auto layer = std::make_shared<reservation_ops::RestaurantLayer>();
  workers::PrintWorkerSetup print_setup;
  print_setup.kitchen = layer;
  auto started = workers::start(host_config_(std::move(*dir)), layer,
                                std::make_shared<printing_ops::PrintLayer>(std::move(print_setup)));
  if (started) {
    register_till_event_sink((*started)->events, shell.emit);
    managed_->slot.emplace(CoreSlot{std::move(*started)});
  } else {
    SPDLOG_ERROR("the till could not open its data error={}", started.error().message());
    managed_->slot.emplace(CoreSlot{CommandError::from_pos_error(std::move(started.error()))});
  }
  return {};
}

bool Plugin::invoke_handler(Invoke& invoke) {
  const Registration* entry = handlers_.find(invoke.command);
  if (!entry) return false;
  Call call(std::move(invoke), *managed_);
  if (entry->runs == Runs::in_call) {
    run_command_handler(entry->handler, std::move(call));
  } else {
    managed_->runtime.spawn([handler = entry->handler, call = std::move(call)]() mutable {
      run_command_handler(handler, std::move(call));
    });
  }
  return true;
}

void Plugin::finish() {
  managed_->runtime.finish();
  managed_->slot.reset();
}

const CoreSlot* Plugin::slot() const { return managed_->slot ? &*managed_->slot : nullptr; }

const PictureFolders& Plugin::picture_folders() const { return managed_->pictures; }

std::unique_ptr<Plugin> init(HostConfigFn host_config) { return std::make_unique<Plugin>(std::move(host_config)); }

}  // namespace commands
