#include "sync/https.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "records/secure.hpp"

namespace https {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Failure network(std::string description) { return Failure{Failure::Kind::Network, std::move(description)}; }

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// An easy handle with the multi handle that runs it. The multi keeps the handle's open connections
// between calls.
struct Transfer {
  Multi multi;  // declared first, so it is released after the easy handle, as libcurl asks
  Easy easy;
};

// libcurl's own loop waits up to a second between calls of the progress callback; this one wakes at
// least this often, so a stop or a time limit is seen at once.
constexpr int POLL_TICK_MS = 100;

// Runs the transfer to its end and answers libcurl's result, or the failure of the multi handle.
std::expected<CURLcode, std::string> perform(const Transfer& transfer) {
  CURL* easy = transfer.easy.get();
  CURLM* multi = transfer.multi.get();
  CURLMcode failed = curl_multi_add_handle(multi, easy);
  if (failed != CURLM_OK) return std::unexpected(curl_multi_strerror(failed));
  int running = 1;
  while (failed == CURLM_OK) {
    failed = curl_multi_perform(multi, &running);
    if (failed != CURLM_OK || running == 0) break;
    failed = curl_multi_poll(multi, nullptr, 0, POLL_TICK_MS, nullptr);
  }
  std::optional<CURLcode> result;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  if (failed != CURLM_OK) return std::unexpected(curl_multi_strerror(failed));
  if (!result) return std::unexpected("the transfer ended without a result");
  return *result;
}

// The request's header lines. The list holds copies that may carry the token, so every line is wiped
// before the list is freed (libcurl's own send buffer is another matter: see Client::exchange).
class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;
  ~HeaderLines() {
    for (curl_slist* line = list_; line != nullptr; line = line->next) secure::wipe(line->data, std::strlen(line->data));
    curl_slist_free_all(list_);
  }
  bool append(const char* line) {
    curl_slist* grown = curl_slist_append(list_, line);
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What one exchange keeps while libcurl runs it.
struct Call {
  Call(const Handlers& h, const Limits& l, CURL* e, const std::atomic<bool>* s,
       std::optional<std::chrono::milliseconds> w)
      : handlers(h), limits(l), easy(e), stop(s), whole(w) {}

  const Handlers& handlers;
  const Limits& limits;
  CURL* easy;
  const std::atomic<bool>* stop;
  std::optional<std::chrono::milliseconds> whole;  // the request's own limit on the whole call
  Clock::time_point started = Clock::now();
  Clock::time_point head_at{};
  Clock::time_point last_read{};
  curl_off_t received = 0;
  Head head;
  bool head_done = false;
  bool stopped = false;
  bool stop_seen = false;                 // the stop flag ended the call
  std::optional<std::string> time_limit;  // set when one of our own limits ended the call
  std::exception_ptr thrown;              // from a callback, thrown again after the transfer
};

std::size_t read_header_line(Call& call, std::string_view line) {
  const std::size_t length = line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(call.easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by the real one.
    if (status < 200 || status > 999) {
      call.head.headers.clear();
      return length;
    }
    call.head.status = static_cast<std::uint16_t>(status);
    call.head_done = true;
    call.head_at = call.last_read = Clock::now();
    if (call.handlers.on_head && call.handlers.on_head(call.head) == Next::Stop) {
      call.stopped = true;
      return 0;
    }
    return length;
  }
  if (line.starts_with("HTTP/")) {
    call.head.headers.clear();
    return length;
  }
  // Folded continuation lines are obsolete; they are not kept.
  if (is_ows(line.front())) return length;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  call.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

std::size_t read_body(Call& call, std::string_view chunk) {
  call.last_read = Clock::now();
  if (call.handlers.on_body && call.handlers.on_body(chunk) == Next::Stop) {
    call.stopped = true;
    return chunk.empty() ? CURL_WRITEFUNC_ERROR : 0;
  }
  return chunk.size();
}

// Ends the call when the stop flag is set or the head or the body is late.
int check_progress(Call& call, curl_off_t received) {
  if (call.stop != nullptr && call.stop->load()) {
    call.stop_seen = true;
    return 1;
  }
  const auto now = Clock::now();
  const auto ms = [](std::chrono::milliseconds d) { return std::to_string(d.count()); };
  if (call.whole) {
    if (now - call.started > *call.whole) {
      call.time_limit = "the exchange took longer than " + ms(*call.whole) + " ms";
      return 1;
    }
    return 0;
  }
  if (!call.head_done) {
    if (now - call.started > call.limits.head) {
      call.time_limit = "no answer within " + ms(call.limits.head) + " ms";
      return 1;
    }
    return 0;
  }
  if (received != call.received) {
    call.received = received;
    call.last_read = now;
  }
  if (call.limits.body_per_read) {
    if (now - call.last_read > call.limits.body) {
      call.time_limit = "the answer stopped for more than " + ms(call.limits.body) + " ms";
      return 1;
    }
  } else if (now - call.head_at > call.limits.body) {
    call.time_limit = "the answer was not read within " + ms(call.limits.body) + " ms";
    return 1;
  }
  return 0;
}

// libcurl's callbacks. An exception must not unwind through libcurl: it is kept, the transfer is ended
// with the value that aborts it, and `exchange` throws it again once libcurl has returned.
template <class Run>
auto guarded(Call& call, decltype(std::declval<Run>()()) abort, Run&& run) {
  try {
    return run();
  } catch (...) {
    call.thrown = std::current_exception();
    return abort;
  }
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& call = *static_cast<Call*>(user);
  return guarded(call, std::size_t{0}, [&] { return read_header_line(call, std::string_view(data, size * count)); });
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& call = *static_cast<Call*>(user);
  const std::size_t length = size * count;
  const std::size_t abort = length == 0 ? CURL_WRITEFUNC_ERROR : 0;
  return guarded(call, abort, [&] { return read_body(call, std::string_view(data, length)); });
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& call = *static_cast<Call*>(user);
  return guarded(call, 1, [&] { return check_progress(call, received); });
}

// Pin mode: OpenSSL hands the presented chain to this in place of its own chain check. Only the leaf
// counts.
int check_pinned_leaf(X509_STORE_CTX* store, void* user) {
  const auto& check = *static_cast<const CertificateCheck*>(user);
  bool accepted = false;
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(leaf, &der);
    if (length > 0) {
      try {
        accepted = check(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
      } catch (...) {
        accepted = false;  // never through OpenSSL and libcurl
      }
    }
    OPENSSL_free(der);
  }
  if (!accepted) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return accepted ? 1 : 0;
}

// What a pinned call's new connections are set up with; lives as long as the call, whose handshakes alone use it.
struct PinnedTls {
  const CertificateCheck* check;
  const HelloOffer* offer;  // none: no extension
  CURL* easy;
};

int add_offer(SSL*, unsigned int, unsigned int, const unsigned char** out, std::size_t* out_length, X509*,
              std::size_t, int* alert, void* user) {
  const auto& pinned = *static_cast<const PinnedTls*>(user);
  char* local = nullptr;
  if (curl_easy_getinfo(pinned.easy, CURLINFO_LOCAL_IP, &local) != CURLE_OK || local == nullptr) return 0;
  try {
    const auto bytes = pinned.offer->bytes(local);
    if (!bytes || bytes->empty()) return 0;
    auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(bytes->size()));
    if (copy == nullptr) return 0;
    std::memcpy(copy, bytes->data(), bytes->size());
    *out = copy;
    *out_length = bytes->size();
    return 1;
  } catch (...) {
    // Never through OpenSSL and libcurl: the hello goes without it.
    *alert = 0;
    return 0;
  }
}

void free_offer(SSL*, unsigned int, unsigned int, const unsigned char* out, void*) {
  OPENSSL_free(const_cast<unsigned char*>(out));
}

// Called by libcurl on each new connection's context after its own set-up, which left peer checks off.
CURLcode install_pin(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto& pinned = *static_cast<const PinnedTls*>(user);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &check_pinned_leaf, const_cast<CertificateCheck*>(pinned.check));
  if (pinned.offer && pinned.offer->bytes &&
      SSL_CTX_add_custom_ext(ctx, pinned.offer->type, SSL_EXT_CLIENT_HELLO, &add_offer, &free_offer,
                             const_cast<PinnedTls*>(&pinned), nullptr, nullptr) != 1)
    return CURLE_SSL_CERTPROBLEM;
  return CURLE_OK;
}

}  // namespace

// Each call runs on an easy handle of its own. Handles between calls wait in a small pool and keep their
// open connections, so calls reuse connections without two threads ever sharing one (libcurl's shared
// connection cache is not safe between concurrent transfers). Name lookups and TLS sessions are shared
// under real locks.
struct Client::Shared {
  static constexpr std::size_t kIdleHandles = 8;

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data; libcurl takes them
  std::mutex pool_lock;
  std::vector<Transfer> idle;  // guarded by pool_lock

  ~Shared() {
    idle.clear();  // handles first: they are attached to the share
    if (share != nullptr) curl_share_cleanup(share);
  }

  Transfer take() {
    {
      std::lock_guard guard(pool_lock);
      if (!idle.empty()) {
        Transfer transfer = std::move(idle.back());
        idle.pop_back();
        return transfer;  // reset when given back; its connections are kept
      }
    }
    return Transfer{Multi(curl_multi_init()), Easy(curl_easy_init())};
  }

  void give_back(Transfer transfer) {
    if (!transfer.easy || !transfer.multi) return;
    curl_easy_reset(transfer.easy.get());  // drops the finished call's buffers and callbacks
    std::lock_guard guard(pool_lock);
    if (idle.size() < kIdleHandles) idle.push_back(std::move(transfer));
  }

  // A handle taken for one call, given back when the call ends.
  class Lease {
   public:
    explicit Lease(Shared& shared) : shared_(shared), transfer_(shared.take()) {}
    ~Lease() { shared_.give_back(std::move(transfer_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    const Transfer& get() const { return transfer_; }

   private:
    Shared& shared_;
    Transfer transfer_;
  };

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::uint64_t> Head::content_length() const {
  const auto value = header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return n;
}

bool fits_header(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

Client::Client(std::string user_agent, const Limits& limits, Compression compression,
               std::optional<std::string> trust_file, std::optional<CertificateCheck> pin,
               std::optional<HelloOffer> offer, std::unique_ptr<Shared> shared)
    : user_agent_(std::move(user_agent)), limits_(limits), compression_(compression),
      trust_file_(std::move(trust_file)), pin_(std::move(pin)), offer_(std::move(offer)), shared_(std::move(shared)) {}

Client::~Client() = default;

std::expected<std::shared_ptr<Client>, Failure> Client::make(std::string_view user_agent, const Limits& limits,
                                                             Compression compression) {
  if (!fits_header(user_agent)) return std::unexpected(network("the user agent cannot be sent in a header"));
  auto shared = make_share(true);
  if (!shared) return std::unexpected(std::move(shared.error()));
  std::optional<std::string> trust_file;
  if (const char* path = std::getenv("VORLEK_TRUST_FILE"); path != nullptr && *path != '\0') trust_file = path;
  return std::shared_ptr<Client>(new Client(std::string(user_agent), limits, compression, std::move(trust_file),
                                             std::nullopt, std::nullopt, std::move(*shared)));
}

std::expected<std::shared_ptr<Client>, Failure> Client::make_pinned(std::string_view user_agent,
                                                                    const Limits& limits, CertificateCheck check,
                                                                    std::optional<HelloOffer> offer) {
  if (!fits_header(user_agent)) return std::unexpected(network("the user agent cannot be sent in a header"));
  if (!check) return std::unexpected(network("the pinned client has no certificate check"));
  auto shared = make_share(false);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return std::shared_ptr<Client>(new Client(std::string(user_agent), limits, Compression::None, std::nullopt,
                                             std::move(check), std::move(offer), std::move(*shared)));
}

std::expected<std::unique_ptr<Client::Shared>, Failure> Client::make_share(bool share_sessions) {
  global_init();
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return std::unexpected(network("the HTTPS client could not be set up"));
  bool ok = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
            curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  if (share_sessions)
    ok = ok && curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) return std::unexpected(network("the HTTPS client could not be set up"));
  return shared;
}

std::expected<Outcome, Failure> Client::exchange(const Request& request, const Handlers& handlers) const {
  HeaderLines lines;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !fits_header(name) || name.find(':') != std::string::npos || !fits_header(value))
      return std::unexpected(network("the header " + name + " cannot be sent"));
    if (!lines.append((name + ": " + value).c_str())) return std::unexpected(network("out of memory"));
  }
  if (request.bearer_token) {
    const std::string_view token = *request.bearer_token;
    if (!fits_header(token))
      return std::unexpected(network("the device token cannot be sent in a header"));
    constexpr std::string_view prefix = "Authorization: Bearer ";
    secure::String line;
    line.reserve(prefix.size() + token.size());
    line.append(prefix);
    line.append(token);
    if (!lines.append(line.c_str())) return std::unexpected(network("out of memory"));
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!lines.append("Expect:")) return std::unexpected(network("out of memory"));
  // A request without body names no content type (libcurl would add a form type to a bare POST).
  if (!request.body && !lines.append("Content-Type:")) return std::unexpected(network("out of memory"));

  Shared::Lease transfer(*shared_);
  if (!transfer.get().easy || !transfer.get().multi)
    return std::unexpected(network("the HTTPS client could not be set up"));
  CURL* e = transfer.get().easy.get();
  Call call{handlers, limits_, e, request.stop, request.time_limit};
  std::array<char, CURL_ERROR_SIZE> error_text{};
  const std::string url(request.url);
  const std::string method(request.method);

  const PinnedTls pinned{pin_ ? &*pin_ : nullptr, offer_ ? &*offer_ : nullptr, e};
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_SHARE, shared_->share);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (pin_) {
    // libcurl's own checks off; install_pin puts the pinned check in their place.
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &install_pin);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<PinnedTls*>(&pinned)));
    // The path goes out as given, dot segments and all: it is what the request's signature covers.
    set(CURLOPT_PATH_AS_IS, 1L);
  } else {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (trust_file_) set(CURLOPT_CAINFO, trust_file_->c_str());
  }
  // Connections belong to one handle at a time; HTTP/2 would multiplex only within one handle.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_USERAGENT, user_agent_.c_str());
  if (compression_ == Compression::Gzip) set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTPHEADER, lines.get());
  set(CURLOPT_ERRORBUFFER, error_text.data());
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &call);
  set(CURLOPT_WRITEFUNCTION, &on_body_data);
  set(CURLOPT_WRITEDATA, &call);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &call);
  set(CURLOPT_NOPROGRESS, 0L);
  if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  } else if (method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set(CURLOPT_POSTFIELDS, "");
  }
  if (!ok) return std::unexpected(network("the request could not be built"));

  const auto performed = perform(transfer.get());
  if (call.thrown) std::rethrow_exception(call.thrown);
  if (!performed) return std::unexpected(network(performed.error()));
  const CURLcode code = *performed;
  if (call.stop_seen) return std::unexpected(Failure{Failure::Kind::Stopped, "the call was stopped"});
  if (code == CURLE_OK && call.head_done) return Outcome{std::move(call.head), false};
  if (call.stopped && (code == CURLE_WRITE_ERROR || code == CURLE_OK))
    return Outcome{std::move(call.head), true};

  std::string description = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
  if (code == CURLE_OK) description = "the server sent no answer head";
  long os_error = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_error);
  if (call.time_limit) return std::unexpected(Failure{Failure::Kind::Timeout, *call.time_limit});
  if (code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT)
    return std::unexpected(Failure{Failure::Kind::Timeout, std::move(description)});
  if (code == CURLE_BAD_CONTENT_ENCODING) return std::unexpected(Failure{Failure::Kind::Decode, std::move(description)});
  return std::unexpected(network(std::move(description)));
}

}  // namespace https
