#pragma once
// Sends the spdlog default logger into a string, or hands each message to a callback, while alive.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace testing_support {

class LogCapture {
 public:
  // Keeps the text of every message for text().
  LogCapture() : previous_(spdlog::default_logger()) {
    log_to(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
  }
  // Hands each message to `seen` instead, on the thread that logs it and with no lock held, so that `seen` may
  // wait for another thread that logs.
  explicit LogCapture(std::function<void(std::string_view)> seen) : previous_(spdlog::default_logger()) {
    log_to(std::make_shared<Callback>(std::move(seen)));
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const { return text_.str(); }

 private:
  class Callback : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
   public:
    explicit Callback(std::function<void(std::string_view)> seen) : seen_(std::move(seen)) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { seen_({msg.payload.data(), msg.payload.size()}); }
    void flush_() override {}

   private:
    std::function<void(std::string_view)> seen_;
  };

  static void log_to(spdlog::sink_ptr sink) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", std::move(sink)));
  }

  std::ostringstream text_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace testing_support
