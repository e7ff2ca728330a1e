/*
 * Runs a store hub inside the test process: every request passes a gate that checks the branch
 * secret's signature, the time and the nonce, and is logged with the verdict before a route gets
 * to see it. A refused request is answered by the gate itself, so scripts and handlers work on
 * accepted requests. Linking a till writes the hub's address, pin and secret into that till's
 * database, which is how both ends come to share the same values.
 */
#include "tests/support/fake_hub.hpp"

#include <openssl/rand.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "records/time_util.hpp"
#include "tests/support/test_ca.hpp"
#include "till/hub_address.hpp"

namespace testing_support {

namespace {

// The fingerprint is taken from certificate.der, since made.der has already been moved from at
// that point.
HubCertificate from(SelfSigned made) {
  HubCertificate certificate{{std::move(made.cert_pem), std::move(made.key_pem)}, std::move(made.der), {}};
  certificate.fingerprint = hub_link::certificate_fingerprint(certificate.der);
  return certificate;
}

// Three bytes become four letters, and missing bytes count as zero bits with "=" in place of their
// letters. The single byte 0x4D gives "TQ==", and the 32-byte branch secret gives 44 characters
// ending in one "=".
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t a = bytes[i];
    const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t triple = a << 16 | b << 8 | c;
    out.push_back(letters[triple >> 18 & 63]);
    out.push_back(letters[triple >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? letters[triple >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? letters[triple & 63] : '=');
  }
  return out;
}

// A signed 64-bit decimal, at most one sign in front.
std::optional<std::int64_t> read_timestamp(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

FakeResponse refusal(int status, const std::string& code, const std::string& message) {
  return FakeResponse::json(status, nlohmann::json{{"error_code", code}, {"message", message}}.dump());
}

}  // namespace

const HubCertificate& hub_certificate() {
  static const HubCertificate made = from(self_signed_certificate("vorlek-hub.local"));
  return made;
}

// Carries the same name as the hub's certificate, so the name cannot tell the two apart; the pin
// has to.
const HubCertificate& foreign_certificate() {
  static const HubCertificate made = from(self_signed_certificate("vorlek-hub.local"));
  return made;
}

const HubCertificate& expired_hub_certificate() {
  static const HubCertificate made = from(self_signed_certificate("vorlek-hub.local", -30, -1));
  return made;
}

// server_ is declared last and starts serving as it is built, so the secret, nonces and call log
// already exist by then. The secret is filled before the gate that verifies against it is set.
FakeHub::FakeHub(const HubCertificate& certificate)
    : fingerprint_(certificate.fingerprint), secret_(32), server_(certificate.identity) {
  if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1)
    throw std::runtime_error("fake hub: no random bytes for the branch secret");
  server_.set_gate([this](const RecordedRequest& request) { return check(request); });
}

std::string FakeHub::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::string FakeHub::lan_secret_base64() const { return base64(secret_); }

void FakeHub::link(till::OpenTill& device, const HubLink& link) const {
  const nlohmann::json payload{{"runs_store_hub", true},
                               {"hub_address", address()},
                               {"tls_fingerprint", link.pin.value_or(fingerprint_)}};
  auto written = device.db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    auto stored = conn.execute(
        "INSERT OR REPLACE INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
        "VALUES ('hub-1', 'Store hub', 'H01', 'hub', 'branch-1', 0, ?1, 1)",
        payload.dump());
    if (!stored) return std::unexpected(errors::PosError::from_db_error(std::move(stored.error())));
    if (link.secret) {
      // Settings hold JSON texts, so the secret is stored as a quoted JSON string and not as bare
      // base64.
      auto secret = conn.execute(
          "INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('branch_lan_secret', ?1, 1)",
          nlohmann::json(lan_secret_base64()).dump());
      if (!secret) return std::unexpected(errors::PosError::from_db_error(std::move(secret.error())));
    }
    return {};
  });
  if (!written) throw std::runtime_error("fake hub: cannot link the till: " + written.error().message());
}

std::vector<HubCall> FakeHub::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeHub::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Runs as the server's gate: an empty result lets the request go on to its route, anything else is
// sent instead. The checks go from cheap to dear, and the first that fails decides the code.
std::optional<FakeResponse> FakeHub::check(const RecordedRequest& request) {
  std::optional<FakeResponse> refused;
  std::optional<std::string> code;
  const auto device = request.header("x-vorlek-device");
  const auto stamp = request.header("x-vorlek-timestamp");
  const auto nonce = request.header("x-vorlek-nonce");
  const auto signature = request.header("x-vorlek-signature");
  if (!device || !stamp || !nonce || !signature) {
    code = "unsigned";
    refused = refusal(401, *code, "Sign the request with the branch secret.");
  } else if (const auto timestamp = read_timestamp(*stamp); !timestamp) {
    code = "bad_timestamp";
    refused = refusal(401, *code, "The timestamp is not a number.");
  } else {
    lan_auth::SignedRequest signed_request{request.method, request.path, request.query, request.body,
                                           *device,        *nonce,       *signature,    *timestamp};
    const std::int64_t now = time_util::now_ms();
    if (auto verified = lan_auth::verify_request(secret_, signed_request, now); !verified) {
      code = "bad_signature";
      // The nonce is looked at after the signature has been verified, so a badly signed request
      // does not use up a nonce that a correct one may still bring.
      refused = refusal(401, *code, lan_auth::message(verified.error()));
    } else if (auto fresh = nonces_.check(*device, *nonce, *timestamp, now); !fresh) {
      code = "replayed";
      refused = refusal(401, *code, lan_auth::message(fresh.error()));
    }
  }
  // Refused requests are logged too, so a test can assert on why the hub turned a till away.
  std::lock_guard lock(mutex_);
  calls_.push_back(HubCall{request, code});
  return refused;
}

}  // namespace testing_support
