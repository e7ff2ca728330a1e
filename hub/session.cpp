/*
 * Carries out what both protocols need of a connection: closing it, telling what either side has
 * not taken yet, and answering a request even when its handling throws. The byte counts come from
 * the kernel and OpenSSL at the moment of asking, and they decide how a close or a cut treats the
 * peer. Failures pass through a limiter that keeps a lasting one from flooding the log.
 */
#include "hub/session.hpp"

#include <linux/sockios.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "hub/peer_bytes.hpp"
#include "hub/router.hpp"

namespace server {

namespace {

constexpr std::chrono::minutes QUIET_FOR{1};

// Building the text may itself throw when memory is out, so both callers do it inside a try.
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
  // Moved by each failure, logged or not: failures at 0, 40 and 80 s log once, and one at 150 s
  // logs again.
  const std::int64_t last = last_.exchange(now);
  if (last != 0 && now - last < std::chrono::milliseconds(QUIET_FOR).count()) return;
  try {
    SPDLOG_WARN("{} error={}", what_, failure_text(failure));
  } catch (...) {
  }
}

void Session::close() {
  boost::system::error_code ignored;
  // A linger of zero makes the close a reset that discards the unsent bytes; with nothing unsent
  // the close is an ordinary one.
  if (socket().is_open() && unsent() > 0) socket().set_option(boost::asio::socket_base::linger(true, 0), ignored);
  lowest().close();
}

bool Session::unread() {
  boost::system::error_code error;
  const std::size_t waiting = socket().available(error);
  if (!error && waiting > 0 && waiting >= awaited) return true;
  if (!tls_) return false;
  SSL* ssl = tls_->native_handle();
  if (SSL_pending(ssl) > 0) return true;
  if (error) return false;
  const auto received = bytes_received(socket().native_handle());
  // What left the socket but has not reached OpenSSL: with 5000 bytes received, none waiting and
  // 4000 read by OpenSSL, 1000 are in between. The min keeps the unsigned subtraction from
  // wrapping.
  return received && *received - std::min<std::uint64_t>(*received, waiting) > BIO_number_read(SSL_get_rbio(ssl));
}

std::size_t Session::unsent() {
  auto& open = socket();
  int bytes = 0;
  if (!open.is_open() || ::ioctl(open.native_handle(), SIOCOUTQ, &bytes) != 0 || bytes <= 0 ||
      connection_closed(open.native_handle()))
    return 0;
  return static_cast<std::size_t>(bytes);
}

boost::asio::awaitable<void> Session::taken(std::chrono::steady_clock::time_point until) {
  boost::asio::steady_timer step(strand);
  boost::system::error_code ignored;
  // The time is checked before each wait, so this may end up to about one DRAIN_STEP late.
  while (unsent() > 0 && std::chrono::steady_clock::now() < until) {
    step.expires_after(DRAIN_STEP);
    co_await step.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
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
  // Reached when even the 500 could not be built.
  co_return abandoned();
}

}  // namespace server
