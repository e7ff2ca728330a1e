#include "hub/h2_output.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "hub/holds.hpp"

namespace server {

namespace asio = boost::asio;
using boost::system::error_code;

bool H2Output::pull(nghttp2_session* h2) {
  while (pending_.size() < H2_UNTAKEN) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(h2, &data);
    if (n < 0) return false;
    if (n == 0) break;
    // The bytes last until nghttp2 is called again; a failure to keep them ends the connection.
    pending_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (!pending_.empty()) wake();
  return true;
}

std::size_t H2Output::cost() const { return text_cost(pending_.capacity()) + text_cost(sending_.capacity()); }

void H2Output::writer_gone() {
  running_ = false;
  taken_.cancel();
}

asio::awaitable<bool> H2Output::room() {
  error_code ignored;
  while (running_ && untaken() >= H2_UNTAKEN) {
    wake();
    taken_.expires_at(asio::steady_timer::time_point::max());
    co_await taken_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return running_;
}

asio::awaitable<void> H2Output::write(std::shared_ptr<Owner> owner, nghttp2_session* h2) {
  // Nothing more to say, or the peer is gone, or the writer failed: the reader ends with the socket.
  struct Ended {
    H2Output& output;
    ~Ended() {
      output.session_.close();
      output.writer_gone();
    }
  } ended{*this};
  error_code error;
  bool said_all = false;
  while (owner->reading()) {
    // Below 0 nghttp2 cannot go on (memory ran out).
    if (!pull(h2)) co_return;
    owner->spent();
    if (!pending_.empty()) {
      std::swap(sending_, pending_);
      pending_.clear();
      writing_ = true;
      write_started_ = progressed_ = Clock::now();
      owner->turned();
      co_await asio::async_write(session_.stream(), asio::buffer(sending_),
                                 [&, done = std::size_t{0}](const error_code& failed, std::size_t written) mutable {
                                   if (written > done) {
                                     progressed_ = Clock::now();
                                     owner->progressed();
                                     done = written;
                                   }
                                   return asio::transfer_all()(failed, written);
                                 },
                                 asio::redirect_error(asio::use_awaitable, error));
      writing_ = false;
      sending_.clear();
      if (error) break;
      taken_.cancel();
      owner->turned();
      continue;
    }
    // Nothing waits: the buffers a large answer grew go back.
    std::string().swap(sending_);
    std::string().swap(pending_);
    owner->spent();
    if (!nghttp2_session_want_read(h2) && !nghttp2_session_want_write(h2)) {
      said_all = true;
      break;
    }
    wake_.expires_at(asio::steady_timer::time_point::max());
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
  // Its last frames are the peer's to take before the socket closes, within the close limit.
  if (said_all) co_await session_.taken(Clock::now() + CLOSE_LIMIT);
}

}  // namespace server
