#include "hub/server.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>
#include <openssl/ssl.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count; gcc ships no header of its allocator interface.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub_thread.hpp"
#include "hub/layer.hpp"
#include "hub/open_files.hpp"
#include "hub_link/sign_request.hpp"
#include "hub_link/till_hello.hpp"
#include "hub_link/tls_store.hpp"
#include "tests/hub/h2_peer.hpp"
#include "tests/hub/hub_fixture.hpp"
#include "tests/hub/raw_client.hpp"
#include "tests/support/log_capture.hpp"

namespace server_test {

using testing_support::RawClient;
using testing_support::signed_head;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using std::chrono::steady_clock;
using tcp = asio::ip::tcp;

class Server : public testing_support::HubCore {
 protected:
  // The in-till hub's thread on 127.0.0.1, a free port, without announcing.
  void start(std::uint16_t port = 0, server::ConnectionLimits limits = {}, std::function<void()> on_accepted = {}) {
    server::HubServerConfig config;
    config.port = port;
    config.connections = limits;
    config.on_accepted = std::move(on_accepted);
    this->port = start_hub_thread(std::move(config), hub);
  }

  host::HubClient client(const std::string& device = testing_support::TILL_A) {
    const auto pair = hub_link::hub_tls_identity(*till).value().value();
    const auto key = testing_support::branch_secret();
    return host::pinned_hub_client("127.0.0.1:" + std::to_string(port),
                                   server::pem_fingerprint(std::string(pair.certificate_pem)), device, "1.4.2", key)
        .value();
  }

  std::optional<server::HubThread> hub;
  std::uint16_t port = 0;
};

TEST_F(Server, ServesSignedRequestsThroughTheTillsPinnedClient) {
  start();
  ASSERT_NE(port, 0);
  const auto devices = lan_auth::sign_request(client(), "GET", "/hub/v1/devices", "", 10s);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(devices->status, 200);
  EXPECT_EQ(devices->body["devices"][0]["device_uuid"], testing_support::TILL_A);
  EXPECT_EQ(devices->body["devices"][0]["address"], "127.0.0.1");

  const auto posted = lan_auth::sign_request(client(), "POST", "/hub/v1/tickets", ticket_post("t-1").dump(), 10s);
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  EXPECT_EQ(posted->status, 201);
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
}

TEST_F(Server, SelectsH2WhenOfferedAndOtherwiseWhatTheClientOffers) {
  start();
  const struct {
    std::vector<std::string> offered;
    std::string chosen;
  } cases[] = {
      {{"h2", "http/1.1"}, "h2"},
      {{"http/1.1", "h2"}, "h2"},
      {{"h2"}, "h2"},
      {{"http/1.1"}, "http/1.1"},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RawClient(port, c.offered).protocol(), c.chosen) << testing::PrintToString(c.offered);
}

// Whatever a client puts first, the key exchange runs on a group whose cost the hub can bear (a P-384 exchange costs
// it about twenty times an X25519 one); a client that offers none of those is refused.
TEST_F(Server, ExchangesKeysOnACheapGroupWhateverTheClientPutsFirst) {
  start();
  const struct {
    const char* offered;
    int group;  // NID_undef: refused
  } cases[] = {
      {"P-384:P-521:P-256:X25519", NID_X25519},
      {"P-521:P-256", NID_X9_62_prime256v1},
      {"X25519", NID_X25519},
      {"P-384:P-521", NID_undef},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    ASSERT_EQ(SSL_CTX_set1_groups_list(tls.native_handle(), c.offered), 1);
    asio::ssl::stream<tcp::socket> stream(io, tls);
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    boost::system::error_code error;
    stream.handshake(asio::ssl::stream_base::client, error);
    if (c.group == NID_undef) {
      EXPECT_TRUE(error) << c.offered;
    } else {
      ASSERT_FALSE(error) << c.offered << ": " << error.message();
      EXPECT_EQ(SSL_get_negotiated_group(stream.native_handle()), c.group) << c.offered;
    }
  }
}

// A client of one TLS version from a loopback address of its own, its ClientHello bearing the bytes given in the
// till hello's extension; the hub's certificate accepted unless told otherwise.
class TlsPeer {
 public:
  TlsPeer(std::uint16_t port, const std::string& from, int version,
          std::optional<std::vector<std::uint8_t>> hello = std::nullopt, bool accept_certificate = true)
      : tls_(asio::ssl::context::tls_client), hello_(std::move(hello)) {
    SSL_CTX* ctx = tls_.native_handle();
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    if (hello_)
      SSL_CTX_add_custom_ext(
          ctx, hub_link::TILL_HELLO_EXTENSION, SSL_EXT_CLIENT_HELLO,
          [](SSL*, unsigned, unsigned, const unsigned char** out, std::size_t* length, X509*, std::size_t, int*,
             void* bytes) {
            const auto& hello = *static_cast<std::vector<std::uint8_t>*>(bytes);
            *out = hello.data();
            *length = hello.size();
            return 1;
          },
          nullptr, &*hello_, nullptr, nullptr);
    tls_.set_verify_mode(asio::ssl::verify_peer);
    tls_.set_verify_callback([accept_certificate](bool, asio::ssl::verify_context&) { return accept_certificate; });
    stream_.emplace(io_, tls_);
    auto& socket = stream_->next_layer();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  bool handshake() {
    boost::system::error_code error;
    stream_->handshake(asio::ssl::stream_base::client, error);
    return !error;
  }
  // The handshake over OpenSSL's memory buffers, its ClientHello sent in three pieces a moment apart (the first
  // shorter than a record's header, the second ending halfway), what follows as it comes.
  bool handshake_in_pieces() {
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.native_handle()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_connect_state(ssl.get());
    auto& socket = stream_->next_layer();
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    for (bool first = true; !error; first = false) {
      const int done = SSL_do_handshake(ssl.get());
      std::vector<std::uint8_t> flight(static_cast<std::size_t>(BIO_pending(out)));
      BIO_read(out, flight.data(), static_cast<int>(flight.size()));
      std::vector<std::size_t> ends{flight.size()};
      if (first) ends = {3, flight.size() / 2, flight.size()};
      for (std::size_t at = 0; const std::size_t end : ends) {
        if (at != 0) std::this_thread::sleep_for(100ms);
        asio::write(socket, asio::buffer(flight.data() + at, end - at), error);
        at = end;
      }
      if (done == 1) return !error;
      if (SSL_get_error(ssl.get(), done) != SSL_ERROR_WANT_READ) return false;
      std::array<std::uint8_t, 16384> got;
      const std::size_t read = socket.read_some(asio::buffer(got), error);
      BIO_write(in, got.data(), static_cast<int>(read));
    }
    return false;
  }
  // Sends the first `bytes` of its ClientHello alone.
  void send_hello_part(std::size_t bytes) {
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.native_handle()), SSL_free);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), out);
    SSL_set_connect_state(ssl.get());
    SSL_do_handshake(ssl.get());
    std::vector<std::uint8_t> flight(static_cast<std::size_t>(BIO_pending(out)));
    BIO_read(out, flight.data(), static_cast<int>(flight.size()));
    ASSERT_LT(bytes, flight.size());
    asio::write(stream_->next_layer(), asio::buffer(flight.data(), bytes));
  }
  // One request over HTTP/1.1 on the handshaken connection: the answer's status.
  unsigned ask(const std::string& request) {
    asio::write(*stream_, asio::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    http::read(*stream_, buffer, answer);
    return answer.result_int();
  }
  void close() {
    boost::system::error_code ignored;
    stream_->next_layer().close(ignored);
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  std::optional<std::vector<std::uint8_t>> hello_;
  std::optional<asio::ssl::stream<tcp::socket>> stream_;
};

class Standing : public Server {
 protected:
  void start_watched(server::ConnectionLimits limits = {}) {
    server::HubServerConfig config;
    config.port = 0;
    config.connections = limits;
    config.on_registry = [this](std::shared_ptr<const server::ConnectionRegistry> r) { registry = std::move(r); };
    port = start_hub_thread(std::move(config), hub);
    ASSERT_TRUE(registry);
  }
  // Polls while the hub ends the connections it serves.
  template <class Condition>
  static bool soon(Condition condition) {
    for (int i = 0; i < 250 && !condition(); ++i) std::this_thread::sleep_for(20ms);
    return condition();
  }
  std::shared_ptr<const server::ConnectionRegistry> registry;
};

// What the process has allocated and not freed, as the allocator in use counts it.
std::size_t allocated() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return ::mallinfo2().uordblks;
#endif
}

// A connection whose peer has sent nothing holds its socket and its place alone: its TLS stream (Asio's record
// buffers, OpenSSL's object and BIO pair, some 70 KB) comes with its peer's first bytes. A total of silent peers,
// and the latecomers and newcomers waiting beside it, cost the hub a few KB each.
TEST_F(Standing, HoldsNoTlsForAConnectionWhosePeerHasSentNothing) {
  constexpr std::size_t WARM = 4, SILENT = 64;
  start_watched();
  asio::io_context io;
  std::vector<tcp::socket> peers;
  const auto open = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      tcp::socket& socket = peers.emplace_back(io);
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(asio::ip::make_address("127.0.3." + std::to_string(peers.size())), 0));
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
  };
  // What the hub sets up once, with its first connections, is not counted.
  open(WARM);
  ASSERT_TRUE(soon([&] { return registry->open() == WARM; }));
  const std::size_t before = allocated();
  open(SILENT);
  ASSERT_TRUE(soon([&] { return registry->open() == WARM + SILENT; }));
  const std::size_t grown = allocated() - std::min(allocated(), before);
  EXPECT_LT(grown / SILENT, std::size_t{24} << 10) << grown << " bytes for " << SILENT << " silent connections";

  // Its first bytes come: it is served as any other.
  RawClient served(port, {"http/1.1"}, "127.0.3.200");
  served.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  EXPECT_EQ(served.read().result_int(), 200);
}

// A ClientHello bearing a till hello made with the branch secret for the address it comes from ranks that address
// with the tills of the branch, over TLS 1.2 and 1.3 alike, whether it comes whole or in pieces; one made for
// another address (a copy taken off the network), with another secret or for a slot long gone counts for nothing,
// nor does a ClientHello without one.
TEST_F(Standing, RanksAnAddressWhoseClientHelloBearsATillHelloMadeForItWithTheTills) {
  start_watched();
  const auto secret = testing_support::branch_secret();
  const std::vector<std::uint8_t> other_secret(32, 7);
  const std::int64_t now = time_util::now_ms();
  struct Case {
    const char* what;
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& from)> hello;
    bool known;
  };
  const std::vector<Case> cases = {
      {"made for its address", [&](const std::string& from) { return hub_link::till_hello(secret, from, now); }, true},
      {"made for another address", [&](const std::string&) { return hub_link::till_hello(secret, "127.0.0.1", now); },
       false},
      {"made with another secret",
       [&](const std::string& from) { return hub_link::till_hello(other_secret, from, now); }, false},
      {"made two slots ago",
       [&](const std::string& from) {
         return hub_link::till_hello(secret, from, now - 2 * hub_link::TILL_HELLO_SLOT_MS);
       },
       false},
      {"none", [](const std::string&) { return std::nullopt; }, false},
  };
  int next = 40;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const bool in_pieces : {false, true}) {
      for (const auto& c : cases) {
        const std::string from = "127.0.0." + std::to_string(next++);
        const std::string what = std::string(c.what) + (version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3") +
                                 (in_pieces ? ", in pieces" : "");
        TlsPeer peer(port, from, version, c.hello(from));
        ASSERT_TRUE(in_pieces ? peer.handshake_in_pieces() : peer.handshake()) << what;
        EXPECT_EQ(registry->known(from), c.known) << what;
      }
    }
  }
  // The till's own client offers it on every connection it opens.
  EXPECT_FALSE(registry->known("127.0.0.1"));
  const auto health = lan_auth::sign_request(client(), "GET", "/hub/v1/health", "", 10s);
  ASSERT_TRUE(health.has_value()) << health.error().message();
  EXPECT_TRUE(registry->known("127.0.0.1"));
}

// At the stop, a till's connection that has not sent its first request yet is left to send it until the drain's
// end, past the moment strangers are given, and is answered.
TEST_F(Standing, AnswersATillsConnectionWhoseHandshakeComesLateInTheStop) {
  start_watched();
  const auto known = lan_auth::sign_request(client(), "GET", "/hub/v1/devices", "", 10s);
  ASSERT_TRUE(known && known->status == 200);
  ASSERT_TRUE(registry->known("127.0.0.1"));
  ASSERT_TRUE(soon([&] { return registry->open_from("127.0.0.1") == 0; }));
  TlsPeer till(port, "127.0.0.1", TLS1_3_VERSION);
  ASSERT_TRUE(soon([&] { return registry->open_from("127.0.0.1") == 1; }));
  auto stopped = std::async(std::launch::async, [&] { return server::stop_hub_thread(*hub).has_value(); });
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(till.handshake());
  EXPECT_EQ(till.ask("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n"), 200u);
  EXPECT_TRUE(stopped.get());
}

// A till's connection admitted before its ClientHello came, whose place a stranger's newcomer is given in that
// moment, keeps it once the ClientHello comes bearing a till hello made for its address; the stranger, which ranks
// below it, is refused. Without one it gives its place.
TEST_F(Standing, AConnectionWhosePlaceIsGivenUpBeforeItsFirstBytesKeepsItWhenTheyBearATillHello) {
  const auto secret = testing_support::branch_secret();
  for (const bool hello : {true, false}) {
    server::ConnectionLimits limits;
    limits.total = 1;
    limits.first_bytes = 20s;
    start_watched(limits);
    const std::string from = hello ? "127.0.0.60" : "127.0.0.62";
    TlsPeer till(port, from, TLS1_3_VERSION,
                 hello ? std::optional(hub_link::till_hello(secret, from, time_util::now_ms())) : std::nullopt);
    ASSERT_TRUE(soon([&] { return registry->open() == 1; }));
    TlsPeer stranger(port, hello ? "127.0.0.61" : "127.0.0.63", TLS1_3_VERSION);
    auto stranger_served = std::async(std::launch::async, [&] { return stranger.handshake(); });
    ASSERT_TRUE(soon([&] { return registry->waiting() == 1; })) << "the stranger is given the silent one's place";
    EXPECT_EQ(till.handshake(), hello) << hello;
    EXPECT_EQ(stranger_served.get(), !hello) << hello;
    if (hello) {
      EXPECT_EQ(till.ask("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n"), 200u);
    }
    EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
    hub.reset();
  }
}

// A peer that sends part of its ClientHello and holds the rest gains nothing by the hub's wait for it: its connection
// ends at the handshake's deadline, as one held in the handshake does, and counts against its address.
TEST_F(Standing, EndsAndCountsAgainstAnAddressAClientHelloHeldInPartPastTheHandshakesTime) {
  server::ConnectionLimits limits;
  limits.handshake = 300ms;
  start_watched(limits);
  const auto secret = testing_support::branch_secret();
  const std::int64_t now = time_util::now_ms();
  struct Held {
    std::string from, what;
    std::unique_ptr<TlsPeer> peer;
  };
  std::vector<Held> held;
  int next = 80;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION})
    for (const std::size_t sent : {3, 5, 100}) {  // less than a record's header, the header, part of the hello
      const std::string from = "127.0.0." + std::to_string(next++);
      Held& h = held.emplace_back(
          from, std::to_string(sent) + " bytes" + (version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3"),
          std::make_unique<TlsPeer>(port, from, version, hub_link::till_hello(secret, from, now)));
      h.peer->send_hello_part(sent);
    }
  for (const auto& h : held) {
    EXPECT_TRUE(soon([&] { return registry->open_from(h.from) == 0; })) << h.what;
    EXPECT_TRUE(registry->wasting(h.from)) << h.what;
    EXPECT_FALSE(registry->known(h.from)) << h.what;
  }
}

// Only an accepted signed request counts for an address; a connection that ends after the hub's work without one
// counts against it, over TLS 1.2 as over 1.3: a handshake and a close, an unsigned request, a handshake left once
// the hub's whole flight was read.
TEST_F(Standing, CountsAgainstAnAddressEveryConnectionThatEndsWithoutAnAcceptedSignedRequest) {
  start_watched();
  struct Case {
    const char* what;
    std::function<void(TlsPeer&)> does;
    bool certificate_accepted;
    bool wasting;
  };
  const auto health = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n";
  const std::vector<Case> cases = {
      {"a handshake and then a close", [](TlsPeer& peer) { EXPECT_TRUE(peer.handshake()); }, true, true},
      {"an unsigned request",
       [&](TlsPeer& peer) {
         ASSERT_TRUE(peer.handshake());
         EXPECT_EQ(peer.ask(health), 200u);
       },
       true, true},
      {"the hub's flight read, no Finished sent", [](TlsPeer& peer) { EXPECT_FALSE(peer.handshake()); }, false, true},
      {"an accepted signed request",
       [](TlsPeer& peer) {
         ASSERT_TRUE(peer.handshake());
         EXPECT_EQ(peer.ask(testing_support::signed_message("GET", "/hub/v1/devices", "")), 200u);
       },
       true, false},
  };
  int next = 60;
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const auto& c : cases) {
      const std::string from = "127.0.0." + std::to_string(next++);
      const std::string what = std::string(c.what) + (version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3");
      {
        TlsPeer peer(port, from, version, std::nullopt, c.certificate_accepted);
        c.does(peer);
        peer.close();
      }
      EXPECT_TRUE(soon([&] { return registry->open_from(from) == 0; })) << what;
      EXPECT_EQ(registry->wasting(from), c.wasting) << what;
    }
  }
}

// What curl answered for each of its URLs: status (0 when it got none) and the HTTP version it spoke.
struct Curled {
  int status = 0;
  std::string version;
  std::string body;
};

// Runs curl without a shell; its output is each body followed by a line "<status> <version>".
std::vector<Curled> run_curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sk", "--max-time", "30", "-w", "\n@@%{http_code} %{http_version}\n"});
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    // Nothing of the hub's, its listener least of all, may stay open in curl.
    ::close_range(3, ~0U, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("curl", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<Curled> answers;
  std::size_t from = 0;
  for (auto at = text.find("\n@@", from); at != std::string::npos; at = text.find("\n@@", from)) {
    Curled answer;
    answer.body = text.substr(from, at - from);
    const auto end = text.find('\n', at + 3);
    const std::string line = text.substr(at + 3, end - at - 3);
    answer.status = std::stoi(line.substr(0, line.find(' ')));
    answer.version = line.substr(line.find(' ') + 1);
    answers.push_back(std::move(answer));
    from = end == std::string::npos ? text.size() : end + 1;
  }
  return answers;
}

class CurlServer : public Server {
 protected:
  // curl's arguments for one signed request to the hub, with the signing headers as the tills send them.
  std::vector<std::string> signed_args(const std::string& method, const std::string& target,
                                       const std::string& body = {}) {
    const auto request = testing_support::signed_request(method, target, body,
                                                         testing_support::Signing{.timestamp = time_util::now_ms()});
    std::vector<std::string> args{"-X", method};
    for (const auto& [name, value] : request.headers) args.insert(args.end(), {"-H", name + ": " + value});
    if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
    args.push_back(url(target));
    return args;
  }
  std::string url(const std::string& target) { return "https://127.0.0.1:" + std::to_string(port) + target; }

  Curled curl_one(const std::string& protocol, std::vector<std::string> args) {
    args.insert(args.begin(), protocol);
    auto answers = run_curl(std::move(args));
    return answers.size() == 1 ? answers[0] : Curled{};
  }
};

TEST_F(CurlServer, AnswersCurlAlikeOverHttp2AndHttp11) {
  start();
  ASSERT_NE(port, 0);
  const struct {
    std::string flag;
    std::string version;
  } protocols[] = {{"--http2", "2"}, {"--http1.1", "1.1"}};
  int ticket = 0;
  for (const auto& p : protocols) {
    SCOPED_TRACE(p.flag);
    const auto devices = curl_one(p.flag, signed_args("GET", "/hub/v1/devices"));
    EXPECT_EQ(devices.version, p.version);
    EXPECT_EQ(devices.status, 200);
    EXPECT_EQ(nlohmann::json::parse(devices.body, nullptr, false)["devices"][0]["device_uuid"],
              testing_support::TILL_A);

    const auto posted =
        curl_one(p.flag, signed_args("POST", "/hub/v1/tickets", ticket_post("t-" + std::to_string(++ticket)).dump()));
    EXPECT_EQ(posted.status, 201) << posted.body;

    auto forged = signed_args("GET", "/hub/v1/devices");
    for (auto& arg : forged)
      if (arg.starts_with("x-vorlek-signature: ")) arg = "x-vorlek-signature: 00";
    const auto refused = curl_one(p.flag, forged);
    EXPECT_EQ(refused.status, 401);

    const auto head = curl_one(p.flag, {"-I", url("/hub/v1/health")});
    EXPECT_EQ(head.status, 200);
    std::string fields = head.body;
    std::transform(fields.begin(), fields.end(), fields.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(fields.find("content-length: "), std::string::npos) << head.body;
  }
}

TEST_F(CurlServer, EndsAnHttp2LongPollWhenATicketArrives) {
  start();
  ASSERT_NE(port, 0);
  const auto started = steady_clock::now();
  auto waiting =
      std::async(std::launch::async, [&] { return curl_one("--http2", signed_args("GET", "/hub/v1/tickets/states?wait=20")); });
  std::this_thread::sleep_for(500ms);
  const auto posted = lan_auth::sign_request(client(), "POST", "/hub/v1/tickets", ticket_post("t-1").dump(), 10s);
  ASSERT_TRUE(posted.has_value()) << posted.error().message();
  const auto answered = waiting.get();
  EXPECT_LT(steady_clock::now() - started, 10s);
  EXPECT_EQ(answered.version, "2");
  EXPECT_EQ(answered.status, 200);
  EXPECT_NE(answered.body.find(R"("uuid":"t-1")"), std::string::npos) << answered.body;
}

TEST_F(CurlServer, LetsAnOpenHttp2StreamFinishOnStopButRefusesTheNext) {
  start();
  ASSERT_NE(port, 0);
  // Two requests in turn that would share one connection: a poll that outlasts the stop's start, then another.
  auto args = signed_args("GET", "/hub/v1/tickets/states?wait=3");
  args.push_back(url("/hub/v1/health"));
  args.insert(args.begin(), "--http2");
  auto both = std::async(std::launch::async, [&] { return run_curl(args); });
  std::this_thread::sleep_for(1s);
  const auto stopping = steady_clock::now();
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
  EXPECT_LT(steady_clock::now() - stopping, 4s) << "ended with its last stream, not at the grace period";
  const auto answers = both.get();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 200) << "the open stream is answered";
  EXPECT_EQ(answers[0].version, "2");
  EXPECT_EQ(answers[1].status, 0) << "no new stream after the stop";
}

TEST_F(Server, AnswersHeadWithTheStatusAndLengthOfGetButNoBody) {
  start();
  RawClient connection(port);
  connection.write("HEAD /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  const auto head = connection.read(true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_GT(std::stoul(std::string(head[http::field::content_length])), 0u);
  connection.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  const auto get = connection.read();
  EXPECT_EQ(get.result_int(), 200) << "the connection stays open after an answer without a body";
  EXPECT_EQ(std::string(get[http::field::content_type]), "application/json");
}

TEST_F(Server, ClosesTheConnectionAfterARefusalSentBeforeTheBody) {
  start();
  RawClient connection(port);
  connection.write(signed_head("POST", "/hub/v1/etims/sign", 3'000'000, "abc") + std::string(1000, 'x'));
  const auto refused = connection.read();
  EXPECT_EQ(refused.result_int(), 401);
  EXPECT_EQ(refused.body(), R"({"error_code":"bad_timestamp","message":"The timestamp is not a number."})");
  EXPECT_TRUE(connection.closed());

  RawClient too_large(port);
  too_large.write(signed_head("POST", "/hub/v1/etims/sign", server::BODY_LIMIT + 1));
  const auto over = too_large.read();
  EXPECT_EQ(over.result_int(), 413);
  EXPECT_EQ(over.body(), R"({"error_code":"too_large","message":"The request body is too large."})");
  EXPECT_TRUE(too_large.closed());

  RawClient unknown(port);
  unknown.write("GET /hub/v1/devices/ HTTP/1.1\r\nHost: hub\r\nContent-Length: 10\r\n\r\n");
  const auto missing = unknown.read();
  EXPECT_EQ(missing.result_int(), 404);
  EXPECT_EQ(missing.body(), "");
  EXPECT_TRUE(unknown.closed());
}

// A head whose fields would take its address past its bound is refused for want of room, answered before the
// connection closes.
TEST_F(Server, AnswersAHeadPastItsAddressBoundForWantOfRoom) {
  server::ConnectionLimits limits;
  limits.held = 32 << 10;  // an address 8 KiB, no more than what a head may hold whatever the bounds
  start(0, limits);
  RawClient connection(port);
  std::string head = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n";
  for (int i = 0; i < 6; ++i) head += "X-F" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  connection.write(head + "\r\n");
  const auto refused = connection.read_within(20s);
  ASSERT_TRUE(refused.has_value()) << "answered, not only closed";
  EXPECT_EQ(refused->result_int(), 503);
  EXPECT_EQ(refused->operator[](http::field::retry_after), "1");
  EXPECT_EQ(refused->body(), R"({"error_code":"busy","message":"The hub is busy; try again shortly."})");
  EXPECT_TRUE(connection.closed());
}

TEST_F(Server, AnswersTooLargeToABodySentWholeAndReadsItBeforeClosing) {
  start();
  ASSERT_NE(port, 0);
  for (int i = 0; i < 3; ++i) {
    RawClient connection(port);
    const std::size_t length = 3'000'000;
    std::string answer;
    try {
      connection.write(signed_head("POST", "/hub/v1/tickets", length) + std::string(length, 'x'));
      const auto refused = connection.read();
      answer = std::to_string(refused.result_int()) + " " + refused.body();
    } catch (const std::exception& e) {
      answer = e.what();
    }
    EXPECT_EQ(answer, R"(413 {"error_code":"too_large","message":"The request body is too large."})") << "try " << i;
    EXPECT_TRUE(connection.closed());
  }
}

// A connection answered before its body, that reads and drops the rest as its peer sends it, is done with its
// request: at the total, a newcomer from another address takes the place of one of the address beyond its share.
TEST_F(Server, ANewcomerTakesThePlaceOfAConnectionDroppingTheRestOfABody) {
  server::ConnectionLimits limits;
  limits.total = 2;
  limits.per_peer = 2;
  start(0, limits);
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<RawClient>> senders;
  for (int i = 0; i < 2; ++i) {
    auto& sender = *senders.emplace_back(
        std::make_unique<RawClient>(port, std::vector<std::string>{"http/1.1"}, "127.0.12.1"));
    sender.write(signed_head("POST", "/hub/v1/etims/sign", 1'000'000, "abc"));
    ASSERT_EQ(sender.read().result_int(), 401);
  }
  // The rest of the bodies, a little at a time, well within each read's limit.
  std::atomic<bool> sending{true};
  std::thread rest([&] {
    while (sending) {
      for (auto& sender : senders) sender->send(std::string(100, 'x'));
      std::this_thread::sleep_for(50ms);
    }
  });
  RawClient newcomer(port, RawClient::Unshaken{}, "127.0.12.2");
  bool started = false;
  try {
    started = newcomer.handshake_within(20s);
  } catch (const boost::system::system_error&) {
  }
  EXPECT_TRUE(started) << "refused while the other address held the total";
  if (started) {
    newcomer.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
    EXPECT_EQ(newcomer.read().result_int(), 200);
  }
  sending = false;
  rest.join();
}

TEST_F(Server, KeepsAcceptingWhenSettingUpAConnectionThrowsAndSaysSoOnce) {
  testing_support::LogCapture log;
  std::atomic<int> failing{3};
  start(0, {}, [&] {
    if (failing.fetch_sub(1) > 0) throw std::bad_alloc();
  });
  ASSERT_NE(port, 0);
  for (int i = 0; i < 3; ++i) EXPECT_ANY_THROW(RawClient{port}) << "closed unanswered";
  RawClient later(port);
  later.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  EXPECT_EQ(later.read().result_int(), 200);
  const std::string text = log.text();
  const std::string warning = "accepting a connection failed; retrying every 50 ms error=std::bad_alloc";
  const auto first = text.find(warning);
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "once while it repeats: " << text;

  // The stop still drains within its grace period and ends.
  auto waiting = std::async(std::launch::async, [&] {
    return lan_auth::sign_request(client(), "GET", "/hub/v1/tickets/states?wait=20", "", 30s);
  });
  std::this_thread::sleep_for(500ms);
  const auto stopping = steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { return server::stop_hub_thread(*hub); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stopped.get().has_value());
  EXPECT_LT(steady_clock::now() - stopping, 7s);
  EXPECT_FALSE(waiting.get().has_value());
}

// The hub's threads serve connections side by side: while one connection's request holds a thread (here in the
// request-head hook, until another head arrives), a second connection is accepted, shaken hands with and
// answered on the other thread.
TEST_F(Server, ServesASecondConnectionWhileTheFirstsRequestHoldsAThread) {
  std::mutex mutex;  // guards heads and met
  std::condition_variable arrived;
  int heads = 0;
  bool met = false;
  server::HubServerConfig config;
  config.port = 0;  // a free one: 8443 belongs to the tests that need it
  config.on_request_head = [&] {
    std::unique_lock lock(mutex);
    if (++heads == 1)
      met = arrived.wait_for(lock, 10s, [&] { return heads >= 2; });
    else
      arrived.notify_all();
  };
  port = start_hub_thread(std::move(config), hub);
  ASSERT_NE(port, 0);
  RawClient first(port);
  first.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  for (int i = 0; i < 1000; ++i) {
    if (std::lock_guard lock(mutex); heads >= 1) break;
    std::this_thread::sleep_for(10ms);
  }
  RawClient second(port);
  second.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  EXPECT_EQ(second.read().result_int(), 200);
  EXPECT_EQ(first.read().result_int(), 200);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(met) << "the second connection waited until the first's request let go of its thread";
}

TEST_F(Server, CutsAWaitingPollWhenTheStopsGraceEnds) {
  start();
  auto waiting = std::async(std::launch::async, [&] {
    return lan_auth::sign_request(client(), "GET", "/hub/v1/tickets/states?wait=20", "", 30s);
  });
  std::this_thread::sleep_for(500ms);
  const auto stopping = steady_clock::now();
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
  const auto answered = waiting.get();
  const auto took = steady_clock::now() - stopping;
  EXPECT_FALSE(answered.has_value()) << "the poll is cut, not answered";
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 10s);
}

TEST_F(Server, ReportsATakenPortAsANetworkErrorAfterLoggingTheAddress) {
  testing_support::LogCapture log;
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t busy = taken.local_endpoint().port();
  start(busy);
  EXPECT_EQ(port, 0) << "never listening";
  for (int i = 0; i < 200 && !hub->ended(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(hub->ended()) << "the thread ends by itself";
  const auto stopped = server::stop_hub_thread(*hub);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(), "network: Address already in use");
  EXPECT_NE(log.text().find("hub listening bind=127.0.0.1:" + std::to_string(busy) + " fingerprint="),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(server::stop_hub_thread(*hub).has_value()) << "the result is given once";
}

// Deadlines short enough for a test, apart enough to tell which one ended a connection.
server::ConnectionLimits short_deadlines() {
  server::ConnectionLimits limits;
  limits.handshake = 400ms;
  limits.head = 400ms;
  limits.idle = 1500ms;
  limits.body = 1500ms;
  limits.body_read = 400ms;
  limits.answer = 1s;
  return limits;
}

TEST_F(Server, EndsStalledConnectionsAtTheirDeadlines) {
  start(0, short_deadlines());
  ASSERT_NE(port, 0);
  struct Outcome {
    int status = 0;  // of the answer before the close, 0 for none
    steady_clock::duration until_closed{};
  };
  const auto get_health = std::string("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  // After one answer, so that what the hub sends next is all that makes the connection readable (the
  // session tickets that follow the handshake are read with that answer).
  const auto answered_once = [&] {
    auto connection = std::make_unique<RawClient>(port);
    connection->write(get_health);
    EXPECT_EQ(connection->read().result_int(), 200);
    return connection;
  };
  struct Case {
    const char* what;
    std::function<Outcome()> stall;
    int status;
    std::chrono::milliseconds earliest;
    std::chrono::milliseconds latest;
  };
  const std::vector<Case> cases = {
      {"no handshake",
       [&] {
         asio::io_context io;
         tcp::socket socket(io);
         socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
         const auto opened = steady_clock::now();
         char byte;
         boost::system::error_code error;
         socket.read_some(asio::buffer(&byte, 1), error);
         return Outcome{0, steady_clock::now() - opened};
       },
       0, 300ms, 2s},
      {"a head that never ends",
       [&] {
         RawClient connection(port);
         const auto opened = steady_clock::now();
         connection.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n");
         EXPECT_TRUE(connection.closed());
         return Outcome{0, steady_clock::now() - opened};
       },
       0, 300ms, 2s},
      {"a head sent a byte at a time",
       [&] {
         auto connection = answered_once();
         const auto opened = steady_clock::now();
         const std::string head = "GET /hub/v1/health HTTP/1.1\r\nX-Slow: " + std::string(100, 'x') + "\r\n\r\n";
         for (char c : head) {
           connection->write(std::string(1, c));
           if (connection->readable(50ms)) break;
         }
         EXPECT_TRUE(connection->closed());
         return Outcome{0, steady_clock::now() - opened};
       },
       0, 300ms, 2s},
      {"a body that never comes",
       [&] {
         RawClient connection(port);
         const auto opened = steady_clock::now();
         connection.write(signed_head("POST", "/hub/v1/tickets", 100) + "{\"st");
         const auto answer = connection.read();
         EXPECT_EQ(answer.body(), R"({"error_code":"too_large","message":"The request body is too large."})");
         EXPECT_TRUE(connection.closed());
         return Outcome{static_cast<int>(answer.result_int()), steady_clock::now() - opened};
       },
       413, 300ms, 5s},
      {"a body sent a byte each 200 ms, each in time but the whole late",
       [&] {
         auto connection = answered_once();
         const auto opened = steady_clock::now();
         connection->write(signed_head("POST", "/hub/v1/tickets", 100));
         for (int i = 0; i < 100 && !connection->readable(200ms); ++i) connection->write("x");
         const auto answered = steady_clock::now() - opened;
         const auto answer = connection->read();
         EXPECT_GE(answered, 1300ms) << "no single read was late";
         EXPECT_TRUE(connection->closed());
         return Outcome{static_cast<int>(answer.result_int()), steady_clock::now() - opened};
       },
       413, 1300ms, 6s},
      {"a kept-alive connection idle past the head's deadline but within its own",
       [&] {
         RawClient connection(port);
         connection.write(get_health);
         EXPECT_EQ(connection.read().result_int(), 200);
         std::this_thread::sleep_for(800ms);
         connection.write(get_health);
         const auto again = connection.read();
         const auto answered = steady_clock::now();
         EXPECT_TRUE(connection.closed());
         return Outcome{static_cast<int>(again.result_int()), steady_clock::now() - answered};
       },
       200, 1200ms, 3s},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    try {
      outcome = c.stall();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
      continue;
    }
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_GE(outcome.until_closed, c.earliest) << c.what;
    EXPECT_LT(outcome.until_closed, c.latest) << c.what;
  }
  // Every stalled connection is gone; the hub still answers.
  RawClient after(port);
  after.write(get_health);
  EXPECT_EQ(after.read().result_int(), 200);
}

TEST_F(Server, RefusesAPeersNewConnectionWhenAllOfItsOwnAreBusy) {
  auto limits = short_deadlines();
  limits.per_peer = 2;
  auto accepted = std::make_shared<std::atomic<int>>(0);
  start(0, limits, [accepted] { ++*accepted; });
  ASSERT_NE(port, 0);
  std::vector<std::future<int>> polls;
  for (int i = 0; i < 2; ++i)
    polls.push_back(std::async(std::launch::async, [&] {
      const auto answered = lan_auth::sign_request(client(), "GET", "/hub/v1/tickets/states?wait=3", "", 10s);
      return answered ? static_cast<int>(answered->status) : -1;
    }));
  // Both polls' connections admitted: the next one is judged after them.
  for (int i = 0; i < 1000 && *accepted < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(*accepted, 2);
  EXPECT_THROW(RawClient{port}, boost::system::system_error) << "refused before its handshake";
  for (auto& poll : polls) EXPECT_EQ(poll.get(), 200) << "the busy ones are kept";
  RawClient later(port);
  later.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
  EXPECT_EQ(later.read().result_int(), 200);
}

TEST_F(Server, APeersConnectionsDoneWithTheirAnswersMakeRoomForItsNextOne) {
  server::ConnectionLimits limits;
  limits.per_peer = 2;
  start(0, limits);
  ASSERT_NE(port, 0);
  const auto health = [](const std::string& connection) {
    return "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\nConnection: " + connection + "\r\n\r\n";
  };
  // Each answer read whole, the next connection follows at once, before the hub may have seen its write
  // end or the peer's close.
  for (const std::string connection : {"keep-alive", "close"}) {
    SCOPED_TRACE(connection);
    std::vector<std::unique_ptr<RawClient>> done;
    for (int i = 0; i < 2; ++i) {
      done.push_back(std::make_unique<RawClient>(port));
      done.back()->write(health(connection));
      EXPECT_EQ(done.back()->read().result_int(), 200);
    }
    std::unique_ptr<RawClient> next;
    try {
      next = std::make_unique<RawClient>(port);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "refused: " << e.what();
      continue;
    }
    next->write(health("keep-alive"));
    EXPECT_EQ(next->read().result_int(), 200);
    EXPECT_TRUE(done[0]->closed()) << "the oldest made room";
    if (connection == "keep-alive") {
      done[1]->write(health("keep-alive"));
      EXPECT_EQ(done[1]->read().result_int(), 200) << "only the oldest";
    }
  }
}

// Runs `body` on a thread of a network namespace of its own, its lo up; the threads and programs it starts are in
// it too. Addresses added there reach no other program here: a browser of another test would take them for a
// network change and drop its requests. "" once run, else why the namespace could not be made.
std::string in_own_network(const std::function<void()>& body) {
  std::string failure;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = std::string("no network namespace of its own: ") + std::strerror(errno);
      return;
    }
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0) {
      failure = "the namespace's lo cannot be brought up";
      return;
    }
    body();
  }).join();
  return failure;
}

// Addresses of a test-only IPv6 prefix on lo: two /64s.
class Ipv6OnLo {
 public:
  Ipv6OnLo() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "fd5e:%x:%x:", (pid >> 16) & 0xffff, pid & 0xffff);
    prefix_ = prefix;
  }
  // Host `host` of the /64 numbered `net`; false when it cannot be added (no root, no IPv6).
  bool add(int net, int host) {
    const std::string address = this->address(net, host);
    if (!run("ip -6 addr add " + address + "/128 dev lo nodad")) return false;
    return true;
  }
  std::string address(int net, int host) const {
    return prefix_ + std::to_string(net) + "::" + std::to_string(host);
  }

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string prefix_;
};

// Every per-address rule counts an IPv6 peer by its /64: here the limit per address, 2, with connections that
// are not served yet and so cannot give their place.
TEST_F(Server, CountsIpv6PeersOfOneSlash64AsOneAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "adding addresses on lo needs root; this run is not root";
  std::string skipped;
  const std::string failure = in_own_network([&] {
    Ipv6OnLo lo;
    for (const auto& [net, host] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 2}})
      if (!lo.add(net, host)) {
        skipped = "no address of a test-only IPv6 prefix could be added on lo";
        return;
      }
    auto accepted = std::make_shared<std::atomic<int>>(0);
    server::HubServerConfig config;
    config.bind_address = lo.address(1, 1);
    config.port = 0;
    config.announce = false;
    config.connections.per_peer = 2;
    config.on_accepted = [accepted] { ++*accepted; };
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    config.on_listening = [listening](std::uint16_t p) { listening->set_value(p); };
    auto spawned = server::spawn_hub_thread(till, std::move(config));
    ASSERT_TRUE(spawned.has_value());
    hub.emplace(std::move(*spawned));
    auto bound = listening->get_future();
    ASSERT_EQ(bound.wait_for(20s), std::future_status::ready);
    const tcp::endpoint at(asio::ip::make_address(lo.address(1, 1)), bound.get());

    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    const auto connect = [&](const std::string& from) {
      auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(io, tls);
      stream->next_layer().open(tcp::v6());
      stream->next_layer().bind(tcp::endpoint(asio::ip::make_address(from), 0));
      stream->next_layer().connect(at);
      return stream;
    };
    const auto answered = [](asio::ssl::stream<tcp::socket>& stream) {
      boost::system::error_code error;
      stream.handshake(asio::ssl::stream_base::client, error);
      if (error) return 0;
      const std::string ask = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
      asio::write(stream, asio::buffer(ask), error);
      beast::flat_buffer buffer;
      http::response<http::string_body> answer;
      if (!error) http::read(stream, buffer, answer, error);
      return error && error != http::error::end_of_stream ? 0 : static_cast<int>(answer.result_int());
    };
    // Two addresses of the first /64, in their handshakes.
    const auto first = connect(lo.address(1, 2));
    const auto second = connect(lo.address(1, 3));
    for (int i = 0; i < 1000 && *accepted < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(*accepted, 2);
    const auto third = connect(lo.address(1, 4));
    EXPECT_EQ(answered(*third), 0) << "a third address of the /64 is past its limit: refused";
    const auto other = connect(lo.address(2, 2));
    EXPECT_EQ(answered(*other), 200) << "another /64 has a limit of its own";
    EXPECT_EQ(answered(*first), 200) << "the first ones are kept";
  });
  if (!failure.empty()) GTEST_SKIP() << failure;
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Connections from 127.0.0.2 that stall in the handshake, in the head or in the body, until the hub ends
// them: how far each got, and when it ended.
class Flood {
 public:
  Flood(std::uint16_t port, std::string body_head, int count) : port_(port), body_head_(std::move(body_head)) {
    for (int i = 0; i < count; ++i) asio::co_spawn(io_, stall(i % 3), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Flood() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  struct Stalled {
    int kind = 0;  // 0: no handshake, 1: a head that never ends, 2: a body that never comes
    bool handshaken = false;
    bool answered = false;
    steady_clock::time_point ended{};
  };

  int ended() const { return ended_.load(); }
  int unconnected() const { return unconnected_.load(); }
  // Once every connection has ended, when the flood's thread has run out of work.
  std::vector<Stalled> outcomes() {
    if (thread_.joinable()) thread_.join();
    return outcomes_;
  }

 private:
  asio::awaitable<void> stall(int kind) {
    asio::ssl::stream<tcp::socket> stream(co_await asio::this_coro::executor, tls_);
    auto& socket = stream.next_layer();
    boost::system::error_code error;
    socket.open(tcp::v4(), error);
    if (!error) socket.bind(tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0), error);
    if (!error)
      co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_),
                                    asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      ++unconnected_;
      ++ended_;
      co_return;
    }
    Stalled outcome{.kind = kind};
    char byte;
    auto noted = asio::redirect_error(asio::use_awaitable, error);
    if (kind == 0) {
      while (!error) co_await socket.async_read_some(asio::buffer(&byte, 1), noted);
    } else {
      co_await stream.async_handshake(asio::ssl::stream_base::client, noted);
      outcome.handshaken = !error;
      const std::string sent = kind == 1 ? "POST /hub/v1/tickets HTTP/1.1\r\nHost: hub\r\n" : body_head_ + "{";
      if (!error) co_await asio::async_write(stream, asio::buffer(sent), noted);
      while (!error) {
        co_await stream.async_read_some(asio::buffer(&byte, 1), noted);
        if (!error) outcome.answered = true;
      }
    }
    outcome.ended = steady_clock::now();
    outcomes_.push_back(outcome);
    ++ended_;
  }

  std::uint16_t port_;
  std::string body_head_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_client};
  std::vector<Stalled> outcomes_;
  std::atomic<int> ended_{0};
  std::atomic<int> unconnected_{0};
  std::thread thread_;
};

TEST_F(Server, AnswersOthersWhileOnePeerHoldsTwoThousandStalledConnections) {
  constexpr int STALLED = 2000;
  if (server::raise_open_files_limit() < 2 * STALLED + 1024) GTEST_SKIP() << "too few descriptors allowed";
  start(0, short_deadlines());
  ASSERT_NE(port, 0);
  const auto began = steady_clock::now();
  Flood flood(port, signed_head("POST", "/hub/v1/tickets", 100), STALLED);

  int probes = 0;
  int unanswered = 0;
  std::string why;
  steady_clock::duration slowest_health{}, slowest_signed{};
  while (flood.ended() < STALLED && steady_clock::now() - began < 60s) {
    const auto asked = steady_clock::now();
    try {
      RawClient health(port);
      health.write("GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\n\r\n");
      if (health.read().result_int() != 200) ++unanswered;
    } catch (const std::exception& e) {
      ++unanswered;
      why += std::string(" health: ") + e.what();
    }
    const auto signed_asked = steady_clock::now();
    slowest_health = std::max(slowest_health, signed_asked - asked);
    const auto devices = lan_auth::sign_request(client(), "GET", "/hub/v1/devices", "", 5s);
    if (!devices || devices->status != 200) {
      ++unanswered;
      why += " signed: " + (devices ? std::to_string(devices->status) : devices.error().message());
    }
    slowest_signed = std::max(slowest_signed, steady_clock::now() - signed_asked);
    ++probes;
    std::this_thread::sleep_for(50ms);
  }
  const auto took = steady_clock::now() - began;
  ASSERT_EQ(flood.ended(), STALLED) << "every stalled connection is ended by the hub";
  EXPECT_EQ(unanswered, 0) << "of " << probes << " rounds:" << why;
  EXPECT_EQ(flood.unconnected(), 0);
  EXPECT_GT(probes, 2);
  EXPECT_LT(slowest_health, 3s);
  EXPECT_LT(slowest_signed, 3s);

  const auto outcomes = flood.outcomes();
  const auto count = [&](auto pick) { return std::count_if(outcomes.begin(), outcomes.end(), pick); };
  const auto handshaken = count([](const Flood::Stalled& o) { return o.handshaken; });
  const auto bodies_refused = count([](const Flood::Stalled& o) { return o.kind == 2 && o.answered; });
  EXPECT_EQ(count([](const Flood::Stalled& o) { return o.kind == 1 && o.answered; }), 0) << "heads are only closed";
  EXPECT_LT(handshaken, STALLED / 3) << "the rest are refused before their handshake";
  steady_clock::time_point last{};
  for (const auto& o : outcomes) last = std::max(last, o.ended);
  const auto ms = [](auto d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("stalled %d from 127.0.0.2: the last ended %lld ms after the first connect (loop left at %lld ms); "
              "%ld admitted (handshake done, of the %ld that tried one), %ld of them answered 413, the others refused "
              "at accept; %d probe rounds from 127.0.0.1, all answered: %s; slowest health %lld ms, slowest signed "
              "request %lld ms\n",
              STALLED, ms(last - began), ms(took), static_cast<long>(handshaken),
              static_cast<long>(count([](const Flood::Stalled& o) { return o.kind != 0; })),
              static_cast<long>(bodies_refused), probes, unanswered == 0 ? "yes" : "no", ms(slowest_health),
              ms(slowest_signed));
}

// The server on one thread of the test's, which the test can hold, so that what waits for the hub when it
// goes on is the same at every run.
class OneThreadServer : public testing_support::HubCore {
 protected:
  void start(server::HubServerConfig config) {
    config.bind_address = "127.0.0.1";
    config.port = 0;
    config.announce = false;
    auto listening = std::make_shared<std::promise<std::uint16_t>>();
    config.on_listening = [listening](std::uint16_t p) { listening->set_value(p); };
    auto [sender, receiver] = server::stop_signal();
    stop_.emplace(std::move(sender));
    asio::co_spawn(io_, server::serve(std::move(config), till, std::move(receiver)), asio::detached);
    runner_ = std::thread([this] { io_.run(); });
    port = listening->get_future().get();
  }
  // Holds the hub's thread until the promise returned is kept, or dropped.
  std::shared_ptr<std::promise<void>> hold() {
    auto released = std::make_shared<std::promise<void>>();
    // Shared: the hub's thread may still be in set_value when this one goes on.
    auto held = std::make_shared<std::promise<void>>();
    auto holding = held->get_future();
    asio::post(io_, [held, waiting = released->get_future().share()] {
      held->set_value();
      waiting.wait();
    });
    holding.wait();
    return released;
  }
  // Connections in the listen queue, not yet accepted, as the kernel counts them; -1 when it is not found.
  int queued() const {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string number, address, remote, state, queues;
      fields >> number >> address >> remote >> state >> queues;
      // Of a listening socket, the receive queue is its backlog.
      if (address == local && state == "0A") return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
  }
  void TearDown() override {
    if (stop_) stop_->publish(true);
    if (runner_.joinable()) runner_.join();
    server::end_store_pool(io_);
  }

  std::uint16_t port = 0;

 private:
  asio::io_context io_{1};
  std::optional<server::StopSender> stop_;
  std::thread runner_;
};

// The acceptor's turn comes once per pass over the connections' work: a turn that took one connection would
// leave a newcomer behind every connection queued before it, for a pass each, while other peers keep the hub
// busy.
TEST_F(OneThreadServer, AcceptsEveryWaitingConnectionBeforeReadingABusyPeerAgain) {
  constexpr int WAITING = 20;
  constexpr int READS = 3;  // of the busy peer's, before its request: within the hub's first receive window
  std::atomic<int> accepted{0};
  std::atomic<int> accepted_at_request{-1};
  server::HubServerConfig config;
  config.on_accepted = [&] { ++accepted; };
  config.on_request_head = [&] {
    int none = -1;
    accepted_at_request.compare_exchange_strong(none, accepted.load());
  };
  start(std::move(config));
  ASSERT_NE(port, 0);
  testing_support::H2Peer busy(port, "127.0.0.2");
  ASSERT_EQ(accepted.load(), 1);

  const auto release = hold();
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (int i = 0; i < WAITING; ++i)
    waiting.push_back(std::make_unique<RawClient>(port, RawClient::Unshaken{}, "127.0.1." + std::to_string(i + 1)));
  // A connect may return before the hub's side has queued it.
  for (const auto end = steady_clock::now() + 20s; queued() < WAITING && steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(queued(), WAITING);
  // Frames of a type the hub does not know are read and dropped, a read's worth each; then one request.
  std::string ignored;
  for (int i = 0; i < READS; ++i)
    ignored += testing_support::frame(0xf0, 0, 0, std::string(testing_support::FRAME_MOST, 'x'));
  busy.send(ignored);
  busy.headers(1, testing_support::request_block("GET", "/hub/v1/health"), true);
  // All of it in the hub's receive queue, none held back for the window to open.
  const auto unsent = [&] {
    int bytes = -1;
    ioctl(busy.socket().native_handle(), SIOCOUTQ, &bytes);
    return bytes;
  };
  for (const auto end = steady_clock::now() + 20s; unsent() != 0 && steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(unsent(), 0);
  release->set_value();

  using testing_support::Frame;
  const auto answer = busy.until([](const Frame& f) { return f.type == testing_support::HEADERS && f.stream == 1; }, 20s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(busy.statuses[1], 200);
  EXPECT_EQ(accepted_at_request.load(), 1 + WAITING) << "all of the queue was taken while the peer was read";
}

// serve on a thread of the test's, with the stop signal as the test leaves it.
std::expected<void, server::ServerError> serve_with(std::shared_ptr<till::Till> till, server::StopReceiver stop,
                                                    std::uint16_t* bound) {
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.announce = false;
  config.on_listening = [bound](std::uint16_t p) { *bound = p; };
  return server::hub_thread_main(config, std::move(till), std::move(stop));
}

// One HTTP/1.1 health request on a connection of its own: the status, or what failed.
asio::awaitable<std::string> health_on_new_connection(asio::ssl::context& tls, std::uint16_t port) {
  try {
    asio::ssl::stream<tcp::socket> stream(co_await asio::this_coro::executor, tls);
    co_await stream.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    const std::string request = "GET /hub/v1/health HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(request), asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    co_await http::async_read(stream, buffer, answer, asio::use_awaitable);
    co_return std::to_string(answer.result_int());
  } catch (const std::exception& e) {
    co_return e.what();
  }
}

// The listening socket a service manager holds across the hub's restarts: every connection of a till that reaches
// it is answered, by the server that takes it (also as the stop closes that server's acceptor, its accept loop
// amid a burst) or by the next one.
TEST_F(Server, AnswersEveryTillConnectionThatReachesAHeldListenerAcrossRestarts) {
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(held, 1024), 0);
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  port = ntohs(address.sin_port);
  // Each server is shown the till's address by a signed request: its connections are a till's from then on, as
  // many at once as the burst opens.
  const auto serve_on_held = [&] {
    server::HubServerConfig config;
    config.port = port;
    config.handed_listener = ::dup(held);
    config.connections.per_peer = config.connections.total;
    if (start_hub_thread(std::move(config), hub) != port) return false;
    // Asked again while the connections of the burst before keep the server's threads.
    for (int attempt = 0; attempt < 10; ++attempt)
      if (const auto devices = lan_auth::sign_request(client(), "GET", "/hub/v1/devices", "", 10s);
          devices && devices->status == 200)
        return true;
    return false;
  };
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread asking([&] { io.run(); });
  std::mutex mutex;
  std::map<std::string, int> statuses;
  constexpr int kRestarts = 8, kBurst = 150;
  for (int restart = 0; restart < kRestarts; ++restart) {
    ASSERT_TRUE(serve_on_held()) << restart;
    for (int c = 0; c < kBurst; ++c)
      asio::co_spawn(io, health_on_new_connection(tls, port), [&](std::exception_ptr, std::string status) {
        const std::lock_guard lock(mutex);
        ++statuses[status];
      });
    // The server stops while the burst connects.
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(server::stop_hub_thread(*hub).has_value());
    hub.reset();
  }
  ASSERT_TRUE(serve_on_held());
  work.reset();
  asking.join();
  ::close(held);
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"200", kRestarts * kBurst}}));
}

TEST_F(Server, StillBindsThenStopsWhenTheStopIsTrueAtTheStart) {
  testing_support::LogCapture log;
  auto [sender, receiver] = server::stop_signal();
  sender.publish(true);
  std::uint16_t bound = 0;
  EXPECT_TRUE(serve_with(till, std::move(receiver), &bound).has_value());
  EXPECT_NE(bound, 0);
  const auto fingerprint = server::pem_fingerprint(
      std::string(hub_link::hub_tls_identity(*till).value().value().certificate_pem));
  // The port as configured, not the one the system picked.
  EXPECT_NE(log.text().find("hub listening bind=127.0.0.1:0 fingerprint=" + fingerprint.value_or("?")),
            std::string::npos)
      << log.text();
}

TEST_F(Server, StopsWhenEverySenderOfTheStopIsGone) {
  auto [sender, receiver] = server::stop_signal();
  std::uint16_t bound = 0;
  auto served = std::async(std::launch::async, [&, r = std::move(receiver)]() mutable {
    return serve_with(till, std::move(r), &bound);
  });
  std::this_thread::sleep_for(300ms);
  { auto gone = std::move(sender); }
  ASSERT_EQ(served.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());
}

TEST_F(Server, ServesWithoutTheAnnouncementWhenItFails) {
  testing_support::LogCapture log;
  auto [sender, receiver] = server::stop_signal();
  sender.publish(true);
  server::HubServerConfig config;
  config.bind_address = "127.0.0.1";
  config.port = 0;
  config.mdns.group = "not a group";
  EXPECT_TRUE(server::hub_thread_main(config, till, std::move(receiver)).has_value());
  EXPECT_NE(log.text().find("mdns advertising failed; tills must use the hub address by hand "
                            "error=not an IPv4 group address: not a group"),
            std::string::npos)
      << log.text();
}

TEST(BlockingPool, TellsAPanicAndADroppedStepApart) {
  asio::io_context io;
  auto pool = std::make_unique<server::BlockingPool>(1);
  std::vector<std::string> outcomes;
  auto fail = [] -> int { throw std::runtime_error("boom"); };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto thrown = co_await pool->run(std::move(fail));
        outcomes.push_back(thrown ? "ok" : thrown.error().text);
      },
      asio::detached);
  io.run();
  io.restart();
  auto idle = std::make_unique<server::BlockingPool>(0);
  auto never = [] { return 1; };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto dropped = co_await idle->run(std::move(never));
        outcomes.push_back(dropped ? "ok" : dropped.error().text);
      },
      asio::detached);
  io.run_for(50ms);
  idle.reset();
  io.restart();
  io.run();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"task 1 panicked with message boom", "task 1 was cancelled"}));
}

}  // namespace server_test
