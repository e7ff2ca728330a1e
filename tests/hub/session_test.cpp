#include "hub/session.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/connections.hpp"
#include "tests/support/test_ca.hpp"

namespace session_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A client of one TLS version over OpenSSL's memory buffers, whose flights the test sends when it likes.
class HeldClient {
 public:
  HeldClient(tcp::socket& socket, int version)
      : socket_(socket), ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    SSL_CTX_set_min_proto_version(ctx_.get(), version);
    SSL_CTX_set_max_proto_version(ctx_.get(), version);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    out_ = BIO_new(BIO_s_mem());
    in_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_connect_state(ssl_.get());
  }
  // Sends its ClientHello and reads the hub's flight: its own last flight, its Finished with it, is made, not sent.
  void up_to_finished() {
    SSL_do_handshake(ssl_.get());
    send();
    while (BIO_pending(out_) == 0) {
      std::array<std::uint8_t, 16384> got;
      const std::size_t read = socket_.read_some(asio::buffer(got));
      BIO_write(in_, got.data(), static_cast<int>(read));
      SSL_do_handshake(ssl_.get());
    }
  }
  void send() {
    std::vector<std::uint8_t> flight(static_cast<std::size_t>(BIO_pending(out_)));
    BIO_read(out_, flight.data(), static_cast<int>(flight.size()));
    asio::write(socket_, asio::buffer(flight));
  }

 private:
  tcp::socket& socket_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// A handshake cut while its connection's work waits for the hub's threads (its strand held) counts neither for nor
// against its address when its peer's last flight has come: in the socket still, or already taken off it by the TLS
// stream's read, whose completion waits behind the cut. Cut while the hub waits for that flight, it counts against.
TEST(Session, ACutHandshakeCountsNeitherWayWhenItsPeersFlightWaitedForTheHub) {
  const struct {
    const char* what;
    bool finished_sent;
    bool wasting;
  } cases[] = {
      {"its Finished taken off the socket, its read's completion queued", true, false},
      {"its Finished not sent", false, true},
  };
  const auto& ca = testing_support::test_ca();
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(ca.server_cert_pem));
  tls.use_private_key(asio::buffer(ca.server_key_pem), asio::ssl::context::pem);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + (version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3");
      asio::io_context io(2);
      auto work = asio::make_work_guard(io);
      std::thread first([&] { io.run(); }), second([&] { io.run(); });
      tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      tcp::socket peer(io);
      peer.connect(acceptor.local_endpoint());
      auto registry = std::make_shared<server::ConnectionRegistry>(4, 4);
      const server::Strand strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
      // On the connection's strand, as the hub accepts it.
      tcp::socket accepted(strand);
      acceptor.accept(accepted);
      auto session =
          std::make_shared<server::Session>(std::move(accepted), tls, strand, std::make_shared<server::LaneChoice>());
      EXPECT_TRUE(registry->admit(
          "127.0.0.1", [&](server::ConnectionSlot slot) { session->slot = std::move(slot); }, [](server::Closing) {}));
      asio::post(strand, [session] {
        session->slot.greeted();
        session->start_tls();
        session->stream().async_handshake(
            asio::ssl::stream_base::server,
            asio::bind_executor(session->strand, [session](boost::system::error_code) {}));
      });
      HeldClient client(peer, version);
      client.up_to_finished();

      // The strand held by other work; the cut queued behind it, as the registry's or the deadline's is.
      std::promise<void> holding, release;
      auto released = release.get_future().share();
      asio::post(strand, [&holding, released] {
        holding.set_value();
        released.wait();
      });
      holding.get_future().wait();
      asio::post(strand, [session] { session->cut(); });
      if (c.finished_sent) {
        client.send();
        // The TLS stream's read, its socket readable, runs off the strand.
        for (int i = 0; i < 500 && session->socket().available() > 0; ++i) std::this_thread::sleep_for(10ms);
      }
      release.set_value();
      std::promise<void> ended;
      asio::post(strand, [&] {
        session->slot.release();
        ended.set_value();
      });
      ended.get_future().wait();
      EXPECT_EQ(registry->wasting("127.0.0.1"), c.wasting) << what;
      session.reset();
      work.reset();
      io.stop();
      first.join();
      second.join();
    }
  }
}

// What a connection holds unsent is gone once its peer has reset it, though the kernel still counts the bytes sent
// and not acknowledged: a close that waited for the peer to take them would wait out its whole limit.
TEST(Session, HoldsNothingUnsentOnceItsPeerHasResetTheConnection) {
  const auto& ca = testing_support::test_ca();
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain(asio::buffer(ca.server_cert_pem));
  tls.use_private_key(asio::buffer(ca.server_key_pem), asio::ssl::context::pem);
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // A peer that reads nothing, its window small: what the hub writes past it stays unacknowledged.
  tcp::socket peer(io);
  peer.open(tcp::v4());
  peer.set_option(asio::socket_base::receive_buffer_size(4096));
  peer.connect(acceptor.local_endpoint());
  const server::Strand strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
  tcp::socket accepted(strand);
  acceptor.accept(accepted);
  accepted.non_blocking(true);
  const std::vector<char> block(64 << 10, 'x');
  for (int i = 0; i < 1000; ++i) {
    boost::system::error_code full;
    accepted.write_some(asio::buffer(block), full);
    if (full) break;
  }
  server::Session session(std::move(accepted), tls, strand, std::make_shared<server::LaneChoice>());
  ASSERT_GT(session.unsent(), 0u);
  peer.set_option(asio::socket_base::linger(true, 0));
  peer.close();
  for (int i = 0; i < 200 && session.unsent() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(session.unsent(), 0u);
}

}  // namespace session_test
