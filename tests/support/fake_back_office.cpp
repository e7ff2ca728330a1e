#include "tests/support/fake_back_office.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "tests/support/test_ca.hpp"

namespace testing_support {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A request with a larger body fails to parse: its connection closes without an answer and the
// request is not recorded.
constexpr std::size_t BODY_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t CHUNK_SIZE = 1024;

// Beast's own string view type does not convert to the standard one.
std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The parameters are unsigned char because tolower is undefined for negative values, which a
  // plain char above 127 can be.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return equal_ignoring_case(h.first, name); });
}

std::string gzip(std::string_view data) {
  z_stream z{};
  // 15 + 16: the largest window, wrapped in a gzip header and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Sized from zlib's upper bound so that a single deflate call with Z_FINISH can take all input;
  // the string is cut to the bytes really written afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string reason_of(int status) {
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  return known == http::status::unknown ? "Unknown" : std::string(http::obsolete_reason(known));
}

void name_this_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

// A socket listening on 127.0.0.1 at the port (0: a free one), accepting on its own thread until stop().
class Listener {
 public:
  explicit Listener(std::uint16_t port = 0) : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port)) {
    // Read back because port 0 lets the system choose. The number is kept so that restart() can
    // bind the same one and clients' URLs stay valid.
    port_ = acceptor_.local_endpoint().port();
  }
  ~Listener() { stop(); }

  std::uint16_t port() const { return port_; }

  // `take` receives each accepted socket, on the listener's thread.
  void start(std::function<void(tcp::socket)> take) {
    thread_ = std::thread([this, take = std::move(take)] {
      name_this_thread("fake-accept");
      while (!stopping_) {
        tcp::socket socket(io_);
        error_code ec;
        acceptor_.accept(socket, ec);
        // Checked again after accept, since the shutdown in stop() makes it return with an error
        // that must end the loop, not lead to a retry.
        if (stopping_) break;
        if (ec) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no busy loop on fd exhaustion
          continue;
        }
        take(std::move(socket));
      }
    });
  }

  void stop() {
    // Set before the shutdown, so that the woken thread sees it. A second stop(), as when the
    // destructor follows refuse(), finds no thread to join and an acceptor already closed.
    stopping_ = true;
    // Shutting the listening socket down wakes a blocked accept on Linux.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    error_code ec;
    acceptor_.close(ec);
  }

  // Listens again on the same port after stop().
  void restart(std::function<void(tcp::socket)> take) {
    // Still accepting, so there is nothing to reopen.
    if (thread_.joinable()) return;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port_);
    acceptor_.open(endpoint.protocol());
    // Without it the bind could fail while connections of the earlier listener linger in TIME_WAIT
    // on this port.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Cleared before the thread starts, or its loop would end at once.
    stopping_ = false;
    start(std::move(take));
  }

 private:
  asio::io_context io_;  // never run: every socket operation here blocks
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string origin_of(std::uint16_t port) { return "https://127.0.0.1:" + std::to_string(port); }

// The queued answers go out first, one for each request in order; the standing one then serves
// every further request. With monostate nothing stands.
struct Route {
  std::deque<FakeResponse> queued;
  std::variant<std::monostate, FakeResponse, Handler> standing;
};

// Kept in a std::list, whose elements do not move, because the connection's thread holds a
// reference to its own entry. The fields fd and done change under the State's mutex.
struct Connection {
  int fd = -1;  // -1 once the connection thread is closing its socket
  bool done = false;
  std::thread thread;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

FakeResponse FakeResponse::json(int status, std::string body) {
  FakeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

// Shared ownership lets a connection go on using its context after present() has put another in
// its place.
std::shared_ptr<ssl::context> server_context(const ServerIdentity& identity) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  tls->use_certificate_chain(asio::buffer(identity.certificate_pem));
  tls->use_private_key(asio::buffer(identity.key_pem), ssl::context::pem);
  return tls;
}

ServerIdentity test_ca_identity() {
  const auto& ca = test_ca();
  return ServerIdentity{ca.server_cert_pem, ca.server_key_pem};
}

struct FakeBackOffice::State {
  Listener listener;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stopped;
  bool stopping = false;
  std::shared_ptr<ssl::context> tls;  // taken by each new connection
  std::map<std::pair<std::string, std::string>, Route, std::less<>> routes;
  Handler fallback;
  Gate gate;
  std::vector<RecordedRequest> requests;
  std::list<Connection> connections;

  State(const ServerIdentity& identity, std::uint16_t port) : listener(port), tls(server_context(identity)) {
    // Started in the constructor's body, when all members exist: adopt may run on the accept
    // thread at once.
    listener.start([this](tcp::socket socket) { adopt(std::move(socket)); });
  }

  // Closes the listening socket and the open connections: connects are refused until accept().
  void refuse() {
    // Stopped before the mutex is taken, because stop() joins the accept thread, which may be
    // waiting for that mutex in adopt. Afterwards no new connection can slip in behind the loop
    // below.
    listener.stop();
    std::lock_guard lock(mutex);
    for (auto& c : connections)
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
  }

  void accept() {
    listener.restart([this](tcp::socket socket) { adopt(std::move(socket)); });
  }

  ~State() {
    {
      // The flag and the shutdowns wake threads blocked on a socket, the notification those in
      // sleep or hang; only then can the joins below finish. The mutex is released first, as the
      // threads need it to leave serve.
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& c : connections)
        if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    stopped.notify_all();
    listener.stop();
    // No connection is added once the listener has stopped.
    for (auto& c : connections)
      if (c.thread.joinable()) c.thread.join();
  }

  void adopt(tcp::socket socket) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    // Finished threads are joined here, so that entries do not pile up during a long test. Joining
    // with the mutex held cannot deadlock: a thread sets done as its last step under the mutex and
    // afterwards only closes its socket.
    std::erase_if(connections, [](Connection& c) {
      if (!c.done) return false;
      c.thread.join();
      return true;
    });
    auto& c = connections.emplace_back();
    c.fd = socket.native_handle();
    // The new thread first needs the mutex held here, so it cannot mark its entry done before
    // c.thread is assigned.
    c.thread = std::thread([this, &c, s = std::move(socket)]() mutable { serve(c, std::move(s)); });
  }

  // False when the server stopped before `delay` had passed.
  bool sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a full delay gives false, turned here into true.
    return !stopped.wait_for(lock, delay, [&] { return stopping; });
  }

  void hang() {
    // Ends only with the destructor: refuse() shuts the socket down but does not wake this wait.
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stopping; });
  }

  void serve(Connection& self, tcp::socket socket) {
    name_this_thread("fake-conn");
    std::shared_ptr<ssl::context> context;
    {
      std::lock_guard lock(mutex);
      // Taken once for each connection, so a new identity shows from the next connection on, not
      // on those already open.
      context = tls;
    }
    error_code ec;
    // As a real server: the session tickets sent after the handshake would otherwise hold the answer back
    // until the client's delayed acknowledgement (about 40 ms a request).
    socket.set_option(tcp::no_delay(true), ec);
    ssl::stream<tcp::socket> stream(std::move(socket), *context);
    stream.handshake(ssl::stream_base::server, ec);
    boost::beast::flat_buffer buffer;
    while (!ec) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(BODY_LIMIT);
      // The header is read alone because a client that sent Expect may hold its body back until
      // the interim answer arrives. The same parser then carries on with the body, and the buffer
      // keeps bytes read too far for the next round.
      http::read_header(stream, buffer, parser, ec);
      if (ec) break;
      if (equal_ignoring_case(view(parser.get()[http::field::expect]), "100-continue")) {
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(stream, asio::buffer(go_on), ec);
        if (ec) break;
      }
      http::read(stream, buffer, parser, ec);
      if (ec) break;
      const auto& message = parser.get();
      // Recorded before the answer is sent, so a client that has its answer can count on finding
      // its request in the log.
      RecordedRequest request = record(message);
      const FakeResponse response = answer(request);
      if (!send(stream, response, message.method() == http::verb::head)) break;
      if (!message.keep_alive()) break;
      // The scripted headers are sent as they stand, so a "Connection: close" among them has to be
      // carried out here; keep_alive() above looks at the request only.
      const bool close = std::ranges::any_of(response.headers, [](const auto& h) {
        return equal_ignoring_case(h.first, "Connection") && equal_ignoring_case(h.second, "close");
      });
      if (close) break;
    }
    {
      // Forget the descriptor before closing it, so that the destructor never shuts down a reused one.
      std::lock_guard lock(mutex);
      self.fd = -1;
      self.done = true;
    }
    stream.next_layer().close(ec);
  }

  RecordedRequest record(const http::request<http::string_body>& message) {
    RecordedRequest request;
    request.method = view(message.method_string());
    request.target = view(message.target());
    const auto mark = request.target.find('?');
    // For "/items?page=2" the path is "/items" and the query "page=2". Without a "?" find gives
    // npos, and substr takes the whole target as the path.
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    for (const auto& field : message) request.headers.emplace_back(view(field.name_string()), view(field.value()));
    request.body = message.body();
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return request;
  }

  FakeResponse answer(const RecordedRequest& request) {
    Gate checks;
    {
      std::lock_guard lock(mutex);
      // Copied so that the gate runs without the mutex and may call back into the server. An
      // answer from it ends the search and leaves the queue untouched.
      checks = gate;
    }
    if (checks) {
      if (auto refused = checks(request)) return std::move(*refused);
    }
    Handler handler;
    {
      std::lock_guard lock(mutex);
      const auto route = routes.find(std::pair(request.method, request.path));
      // The fallback serves only pairs of method and path that were never scripted. A known route
      // with an empty queue and nothing standing ends in the 404 below.
      if (route == routes.end()) {
        handler = fallback;
      } else {
        auto& [queued, standing] = route->second;
        if (!queued.empty()) {
          FakeResponse next = std::move(queued.front());
          queued.pop_front();
          return next;
        }
        if (const auto* fixed = std::get_if<FakeResponse>(&standing)) return *fixed;
        if (const auto* h = std::get_if<Handler>(&standing)) handler = *h;
      }
    }
    // Outside the lock: a handler may look at the recorded requests or script further answers.
    if (handler) return handler(request);
    return FakeResponse::json(404, R"({"error":"not_found"})");
  }

  // False when the connection must close: a stall, a stop or a failed write.
  bool send(ssl::stream<tcp::socket>& stream, const FakeResponse& response, bool head_only) {
    // Nothing has been written yet, so the client has a finished handshake and waits for a status
    // line.
    if (response.stall == FakeResponse::Stall::Head) {
      hang();
      return false;
    }
    if (response.delay.count() > 0 && !sleep(response.delay)) return false;

    std::string body = response.body;
    if (response.gzip) body = gzip(body);
    // Replaces the body even when gzip is set too; the header below still announces gzip, so a
    // client that decodes it fails.
    if (response.corrupt_gzip) body = "this is not gzip: " + body;

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    if ((response.gzip || response.corrupt_gzip) && !has_header(response.headers, "Content-Encoding"))
      out += "Content-Encoding: gzip\r\n";
    // A scripted Content-Length wins over the computed one, even if it differs from the body. The
    // size is taken after compression, and a HEAD answer carries it too, though no body follows.
    if (response.chunked)
      out += "Transfer-Encoding: chunked\r\n";
    else if (!has_header(response.headers, "Content-Length"))
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    const std::size_t head_size = out.size();

    if (!head_only && response.chunked) {
      char size[32];
      // A body of 2500 bytes goes out as pieces of 1024, 1024 and 452 bytes, with the hexadecimal
      // sizes 400, 400 and 1c4. An empty body leaves just the closing zero chunk.
      for (std::size_t at = 0; at < body.size(); at += CHUNK_SIZE) {
        const auto piece = std::string_view(body).substr(at, CHUNK_SIZE);
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size;
        out += piece;
        out += "\r\n";
      }
      out += "0\r\n\r\n";
    } else if (!head_only) {
      out += body;
    }

    error_code ec;
    if (response.stall == FakeResponse::Stall::Body) {
      // Sends the whole head and half of what follows: with a head of 100 bytes and 60 after it,
      // 130 go out and the client waits for the other 30.
      asio::write(stream, asio::buffer(out.data(), head_size + (out.size() - head_size) / 2), ec);
      if (!ec) hang();
      return false;
    }
    asio::write(stream, asio::buffer(out), ec);
    return !ec;
  }
};

FakeBackOffice::FakeBackOffice() : state_(std::make_unique<State>(test_ca_identity(), 0)) {}
FakeBackOffice::FakeBackOffice(const ServerIdentity& identity) : state_(std::make_unique<State>(identity, 0)) {}
FakeBackOffice::FakeBackOffice(std::uint16_t port) : state_(std::make_unique<State>(test_ca_identity(), port)) {}
FakeBackOffice::~FakeBackOffice() = default;

std::uint16_t FakeBackOffice::port() const { return state_->listener.port(); }
std::string FakeBackOffice::origin() const { return origin_of(port()); }
std::string FakeBackOffice::base_url() const { return origin() + "/api/v1"; }
const std::filesystem::path& FakeBackOffice::ca_file() const { return test_ca().ca_file; }

void FakeBackOffice::refuse_connections() { state_->refuse(); }
void FakeBackOffice::accept_connections() { state_->accept(); }

void FakeBackOffice::on(std::string method, std::string path, FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  // Replaces the standing answer of this method and path, fixed or handler, and leaves its queued
  // answers in place.
  state_->routes[std::pair(std::move(method), std::move(path))].standing = std::move(response);
}

void FakeBackOffice::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::pair(std::move(method), std::move(path))].standing = std::move(handler);
}

void FakeBackOffice::queue(std::string method, std::string path, FakeResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::pair(std::move(method), std::move(path))].queued.push_back(std::move(response));
}

void FakeBackOffice::otherwise(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

void FakeBackOffice::set_gate(Gate gate) {
  std::lock_guard lock(state_->mutex);
  state_->gate = std::move(gate);
}

void FakeBackOffice::present(const ServerIdentity& identity) {
  // Built before the lock, so an identity that does not load throws while the current context is
  // still in use.
  auto context = server_context(identity);
  std::lock_guard lock(state_->mutex);
  state_->tls = std::move(context);
}

std::vector<RecordedRequest> FakeBackOffice::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeBackOffice::requests_to(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeBackOffice::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

// Holds each accepted socket open without reading or writing, so a client connects and then waits
// in its TLS handshake.
struct SilentServer::State {
  Listener listener;
  std::mutex mutex;  // guards sockets
  std::vector<tcp::socket> sockets;

  State() {
    listener.start([this](tcp::socket socket) {
      std::lock_guard lock(mutex);
      sockets.push_back(std::move(socket));
    });
  }

  ~State() {
    // Joins the accept thread first; after that nothing else touches the sockets, and they can be
    // closed without the mutex.
    listener.stop();
    error_code ec;
    for (auto& s : sockets) s.close(ec);
  }
};

SilentServer::SilentServer() : state_(std::make_unique<State>()) {}
SilentServer::~SilentServer() = default;

std::uint16_t SilentServer::port() const { return state_->listener.port(); }
std::string SilentServer::origin() const { return origin_of(port()); }

}  // namespace testing_support
