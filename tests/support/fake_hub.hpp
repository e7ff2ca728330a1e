#pragma once
// A store hub for tests, on the fake back office's HTTPS server (127.0.0.1, a free port). It presents a
// self-signed certificate that a till pins, checks the signature, clock and nonce of every request with
// the hub's own verifier and records each request with the verdict. Routes answer from their scripts; a
// handler given to `otherwise` answers the routes without one (the place for running the hub's operations).
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/till_gate.hpp"
#include "hub_link/lan_auth.hpp"
#include "tests/support/fake_back_office.hpp"

namespace testing_support {

// A hub's self-signed certificate with its pin (the SHA-256 of its DER bytes in lower-case hex).
struct HubCertificate {
  ServerIdentity identity;
  std::vector<std::uint8_t> der;
  std::string fingerprint;
};
// Made once per process. The branch hub's own names "vorlek-hub.local", not the address it is reached at.
const HubCertificate& hub_certificate();
// Another machine's: pinning the hub's, a till must refuse it.
const HubCertificate& foreign_certificate();
// The hub's key pair in a certificate that ran out yesterday.
const HubCertificate& expired_hub_certificate();

struct HubCall {
  RecordedRequest request;
  // Why the hub refused it; none when it was signed with the branch secret, in time and not replayed.
  std::optional<std::string> refusal;  // "unsigned", "bad_timestamp", "bad_signature", "replayed"
};

// What the back office tells a till about its branch's hub.
struct HubLink {
  std::optional<std::string> pin;  // the hub's device record's "tls_fingerprint"; the certificate's when none
  bool secret = true;              // whether the branch secret is in the settings ("branch_lan_secret")
};

class FakeHub {
 public:
  explicit FakeHub(const HubCertificate& certificate = hub_certificate());

  std::uint16_t port() const { return server_.port(); }
  std::string address() const;  // "127.0.0.1:<port>"
  const std::string& fingerprint() const { return fingerprint_; }
  std::span<const std::uint8_t> lan_secret() const { return secret_; }
  std::string lan_secret_base64() const;

  // Writes the hub's device record (runs_store_hub, hub_address, tls_fingerprint) into the device's
  // branch_devices and, unless told otherwise, the secret into its settings.
  void link(till::OpenTill& device, const HubLink& link = {}) const;

  // Scripted answers, matched on method and path as the fake back office does.
  void on(std::string method, std::string path, FakeResponse response) {
    server_.on(std::move(method), std::move(path), std::move(response));
  }
  void on(std::string method, std::string path, Handler handler) {
    server_.on(std::move(method), std::move(path), std::move(handler));
  }
  void queue(std::string method, std::string path, FakeResponse response) {
    server_.queue(std::move(method), std::move(path), std::move(response));
  }
  // Answers accepted requests of routes without a script.
  void otherwise(Handler handler) { server_.otherwise(std::move(handler)); }
  // The certificate of the handshakes from now on.
  void present(const HubCertificate& certificate) { server_.present(certificate.identity); }
  // A hub that went away and came back on the same address.
  void refuse_connections() { server_.refuse_connections(); }
  void accept_connections() { server_.accept_connections(); }

  std::vector<HubCall> calls() const;
  void clear_calls();

 private:
  std::optional<FakeResponse> check(const RecordedRequest& request);

  std::string fingerprint_;
  std::vector<std::uint8_t> secret_;
  lan_auth::NonceCache nonces_;
  mutable std::mutex mutex_;  // guards calls_
  std::vector<HubCall> calls_;
  // Last, so that its threads are joined before the state they check requests against goes.
  FakeBackOffice server_;
};

}  // namespace testing_support
