#pragma once
// A scriptable HTTPS back office for tests: listens on 127.0.0.1 on a free port with a certificate of a
// CA made for the test run, answers each route from its script and records every request.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent, e.g. "/api/v1/pos/changes?after=5&limit=500"
  std::string path;    // target up to "?"
  std::string query;   // after "?", empty when none
  HeaderList headers;  // in the order received
  std::string body;

  // First value of a header, by name without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  HeaderList headers;  // sent as given; Content-Length is added unless a stall or chunking needs otherwise
  std::string body;
  bool gzip = false;          // compress the body and send "Content-Encoding: gzip"
  bool corrupt_gzip = false;  // send "Content-Encoding: gzip" with bytes that are not gzip
  std::chrono::milliseconds delay{0};  // wait before sending the head
  enum class Stall { None, Head, Body } stall = Stall::None;  // never send the head / stop halfway through the body
  bool chunked = false;  // send the body chunked, without Content-Length

  static FakeResponse json(int status, std::string body);  // with "Content-Type: application/json"
};

using Handler = std::function<FakeResponse(const RecordedRequest&)>;
// Looks at every request before its route; an answer it gives is sent in place of the route's.
using Gate = std::function<std::optional<FakeResponse>(const RecordedRequest&)>;

// The certificate chain and key a server presents, as PEM texts.
struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class FakeBackOffice {
 public:
  FakeBackOffice();  // starts serving at once, with the test CA's server certificate
  explicit FakeBackOffice(const ServerIdentity& identity);
  // On that port of 127.0.0.1; throws std::runtime_error, with the reason, when it cannot listen there.
  explicit FakeBackOffice(std::uint16_t port);
  ~FakeBackOffice();  // stops and joins every thread, releasing stalled answers
  FakeBackOffice(const FakeBackOffice&) = delete;
  FakeBackOffice& operator=(const FakeBackOffice&) = delete;

  std::uint16_t port() const;
  std::string origin() const;    // "https://127.0.0.1:<port>"
  std::string base_url() const;  // origin() + "/api/v1"
  // The PEM file of the test CA; clients trust it through the trust-file override.
  const std::filesystem::path& ca_file() const;

  // Routes match on method and path (the query is not part of the match). A queued answer is used once,
  // in order; after the queue runs dry the route's standing answer or handler answers. Unscripted
  // routes answer 404 {"error":"not_found"}.
  void on(std::string method, std::string path, FakeResponse response);
  void on(std::string method, std::string path, Handler handler);
  void queue(std::string method, std::string path, FakeResponse response);
  // Answers the requests of routes without a script, in place of the 404.
  void otherwise(Handler handler);
  void set_gate(Gate gate);
  // The certificate of the handshakes from now on; open connections keep theirs.
  void present(const ServerIdentity& identity);
  // A server that went away: the port refuses connects and the open connections are cut, until
  // accept_connections() listens on the same port again.
  void refuse_connections();
  void accept_connections();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Accepts TCP connections on 127.0.0.1 and never says a word: a stalled connect for clients whose
// connect phase includes the TLS handshake.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::uint16_t port() const;
  std::string origin() const;  // "https://127.0.0.1:<port>"

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testing_support
