#include "hub/session.hpp"

#include <spdlog/spdlog.h>

#include "hub/router.hpp"

namespace server {

namespace {

constexpr std::chrono::minutes QUIET_FOR{1};

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void RepeatedFailure::note(const std::exception_ptr& failure) noexcept {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  const std::int64_t last = last_.exchange(now);
  if (last != 0 && now - last < std::chrono::milliseconds(QUIET_FOR).count()) return;
  try {
    SPDLOG_WARN("{} error={}", what_, failure_text(failure));
  } catch (...) {
  }
}

boost::asio::awaitable<Answer> answer_request(const Served& served, Exchange& exchange) {
  std::exception_ptr failure;
  try {
    if (served.on_request) served.on_request();
    co_return co_await respond(*served.state, exchange);
  } catch (...) {
    failure = std::current_exception();
  }
  served.failed_requests->note(failure);
  try {
    co_return error_response(500, "hub_error", failure_text(failure));
  } catch (...) {
  }
  co_return abandoned();
}

}  // namespace server
