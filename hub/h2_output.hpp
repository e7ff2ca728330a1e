#pragma once
// Inside the hub server: what an HTTP/2 connection writes. What nghttp2 has to send is taken into a buffer of the
// connection's own, up to what the hub lets wait for the peer, and written by one writer at a time; while the
// peer leaves that much untaken, the connection reads no more of it, control frames included, for each frame
// read may ask for an answer.
#include <nghttp2/nghttp2.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "hub/awaitable.hpp"
#include "hub/session.hpp"

namespace server {

// What the hub lets wait for its peer to take (being written, or ready to be written).
inline constexpr std::size_t H2_UNTAKEN = 16384;

class H2Output {
 public:
  using Clock = std::chrono::steady_clock;

  // What the writer tells its connection, on the strand.
  class Owner {
   public:
    // The connection still reads: the writer goes on.
    virtual bool reading() const = 0;
    // What the buffers hold changed.
    virtual void spent() = 0;
    // A write began or ended: the connection's turn and deadline follow.
    virtual void turned() = 0;
    // The peer took some of what is being written.
    virtual void progressed() = 0;

   protected:
    ~Owner() = default;
  };

  explicit H2Output(Session& session) : session_(session), wake_(session.strand), taken_(session.strand) {}
  H2Output(const H2Output&) = delete;
  H2Output& operator=(const H2Output&) = delete;

  // Takes what nghttp2 has to send into what is ready to be written, up to H2_UNTAKEN; the rest stays queued
  // in nghttp2. False when nghttp2 cannot go on (memory ran out).
  bool pull(nghttp2_session* h2);
  // What waits for the peer: being written, or ready to be.
  std::size_t untaken() const { return (writing_ ? sending_.size() : 0) + pending_.size(); }
  // What the buffers take from the allocator.
  std::size_t cost() const;
  // Tells the writer there may be more to send.
  void wake() { wake_.cancel(); }

  // Before the writer is started, so that the reader finds it running; gone once it has ended, or when it could
  // not be started.
  void writer_started() { running_ = true; }
  void writer_gone();
  bool running() const { return running_; }

  // The reader, before it hands nghttp2 more: waits while the peer leaves H2_UNTAKEN or more untaken. False
  // once the writer has ended: the connection cannot go on.
  boost::asio::awaitable<bool> room();
  // The writer, until the connection stops reading, nghttp2 has nothing more to say (its last frames then have
  // the close limit to be taken) or a write fails; then the socket closes. `owner` holds this output.
  boost::asio::awaitable<void> write(std::shared_ptr<Owner> owner, nghttp2_session* h2);

  bool writing() const { return writing_; }
  Clock::time_point write_started() const { return write_started_; }
  Clock::time_point progressed() const { return progressed_; }
  // The first of answers waiting for the peer starts the time it has to take something.
  void answer_waits() { progressed_ = Clock::now(); }

 private:
  Session& session_;
  boost::asio::steady_timer wake_;   // the writer waits on it for more to send
  boost::asio::steady_timer taken_;  // the reader waits on it for the peer to take what waits for it
  std::string pending_;              // ready to be written
  std::string sending_;              // being written
  Clock::time_point write_started_{};
  Clock::time_point progressed_{};  // the start of a write or of an answer, or the last bytes the peer took
  bool writing_ = false;
  bool running_ = false;
};

}  // namespace server
