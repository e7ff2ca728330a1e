#pragma once
// A small blocking HTTPS client on libcurl, shared by the back-office client, the picture client and the
// store hub's client. One Client is built per caller and used by several threads at once: each call runs
// its own easy handle over a share of the connection cache, name lookups and TLS sessions. Certificates
// are always verified (against the trusted roots, or by a pinned check), only https is spoken and
// redirects are never followed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace https {

struct Limits {
  std::chrono::milliseconds connect{10'000};  // name lookup, TCP and the TLS handshake
  std::chrono::milliseconds head{30'000};     // from the start of the call until the answer's head is in
  std::chrono::milliseconds body{30'000};     // after the head: the whole body, or the longest silence
  bool body_per_read = false;                 // true: `body` limits the silence between two reads
};

// The status and headers of the final answer (interim 1xx heads are skipped).
struct Head {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received, values without OWS

  // First value of a header, by name without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // "Content-Length" when it is a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
};

struct Failure {
  enum class Kind { Timeout, Decode, Network, Stopped };
  Kind kind = Kind::Network;
  std::string description;
};

enum class Next { Continue, Stop };

struct Request {
  std::string_view method = "GET";
  std::string_view url;
  std::vector<std::pair<std::string, std::string>> headers;  // plain headers
  std::optional<std::string_view> bearer_token;             // sent as "Authorization: Bearer <token>"
  std::optional<std::string_view> body;                     // sent as given; headers name its type
  const std::atomic<bool>* stop = nullptr;                  // once set, the call ends as Stopped
  // Bounds the whole call, head and body together, in place of the client's head and body limits.
  std::optional<std::chrono::milliseconds> time_limit;
};

// The caller sees the head first and may stop there; each body chunk (unpacked) then follows. An
// exception a handler throws ends the call and comes out of `exchange`.
struct Handlers {
  std::function<Next(const Head&)> on_head;
  std::function<Next(std::string_view)> on_body;
};

struct Outcome {
  Head head;
  bool stopped = false;  // a handler stopped the exchange; the rest of the body was not read
};

// Whether gzip is announced in Accept-Encoding (and unpacked).
enum class Compression { Gzip, None };

// A pinned server's certificate check: takes the DER bytes of the certificate the server presents and
// accepts it or not. It runs inside the TLS handshake, so a refused server is sent nothing.
using CertificateCheck = std::function<bool(std::span<const std::uint8_t> der)>;

// An extension a pinned client adds to each ClientHello it sends: its code point, and its bytes for a connection
// from the local address given (an IP address's text), made as the handshake starts; none adds nothing.
struct HelloOffer {
  unsigned type = 0;
  std::function<std::optional<std::vector<std::uint8_t>>(std::string_view local_address)> bytes;
};

class Client {
 public:
  // Refuses a user agent that a header cannot carry. The trust file named by VORLEK_TRUST_FILE, when
  // set, replaces the platform's trusted roots.
  static std::expected<std::shared_ptr<Client>, Failure> make(std::string_view user_agent, const Limits& limits,
                                                              Compression compression = Compression::Gzip);
  // For a server with a self-signed certificate: no trusted roots and no host-name check; the check alone
  // decides on the certificate, while the handshake signatures still prove the server holds its key.
  // TLS 1.2 or 1.3 only, no gzip, and no TLS session kept for a later connection (a resumed session
  // would skip the check).
  static std::expected<std::shared_ptr<Client>, Failure> make_pinned(std::string_view user_agent,
                                                                     const Limits& limits, CertificateCheck check,
                                                                     std::optional<HelloOffer> offer = std::nullopt);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Blocks until the answer is read, a handler stops, the call fails, a time limit passes or the stop
  // flag is set. libcurl writes the request into a send buffer of its own, the header lines and a small
  // body together, and frees it without wiping: the Authorization line and a body such as a PIN check's
  // are left in freed memory there. Likewise the answer passes through libcurl's receive buffer.
  std::expected<Outcome, Failure> exchange(const Request& request, const Handlers& handlers) const;

  const Limits& limits() const { return limits_; }

 private:
  struct Shared;
  // The share of name lookups, and of TLS sessions when asked.
  static std::expected<std::unique_ptr<Shared>, Failure> make_share(bool share_sessions);
  Client(std::string user_agent, const Limits& limits, Compression compression,
         std::optional<std::string> trust_file, std::optional<CertificateCheck> pin, std::optional<HelloOffer> offer,
         std::unique_ptr<Shared> shared);

  std::string user_agent_;
  Limits limits_;
  Compression compression_;
  std::optional<std::string> trust_file_;
  std::optional<CertificateCheck> pin_;  // pin mode when set
  std::optional<HelloOffer> offer_;      // pin mode only
  std::unique_ptr<Shared> shared_;
};

// Whether a header can carry the text: no control character but tab, no DEL.
bool fits_header(std::string_view value);

}  // namespace https
