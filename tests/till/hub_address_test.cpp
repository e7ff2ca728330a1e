/*
 * Checks how a till remembers its hub and how it recognises that hub's certificate. The fixture
 * installs a device with its own database in a till, so remember_hub runs against real rows: the
 * address goes to the device record, and the fingerprint comes from the payload of the hub's row
 * in branch_devices. The certificate tests need no till; they build certificates in memory, pin
 * the digest of one and look at both the verdict and the shared mismatch flag.
 */
#include "till/hub_address.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "db/device_state.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace {

using hub_link::CertificateVerdict;
using hub_link::PinnedCertificate;

// 64 characters, the length of a SHA-256 digest in hex, using lower-case hex letters only. The
// final b differs from the rest, so a value cut short would not compare equal.
const std::string kPrint = std::string(63, 'a') + "b";

class RememberHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(till->install_device(device).has_value());
  }

  // Lets a test write with the plain database error type while the device's write expects a
  // PosError. The ASSERT ends this helper only; a calling test is marked failed but runs on.
  void write(const std::function<std::expected<void, db::DbError>(db::Connection&)>& change) {
    auto done = device->database().write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto r = change(conn); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  void enrol() {
    write([](db::Connection& conn) { return repo::device_state::insert(conn, testing_support::till_device()); });
  }
  // The row is a hub of branch-1 that is not revoked. The payload is stored as JSON text, and it
  // alone carries the hub flag and the fingerprint.
  void add_hub(const std::string& uuid, const nlohmann::json& payload, std::int64_t seq) {
    write([&](db::Connection& conn) -> std::expected<void, db::DbError> {
      auto r = conn.execute("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, "
                            "updated_seq) VALUES (?1, 'Back office hub', 'H1', 'hub', 'branch-1', 0, ?2, ?3)",
                            uuid, payload.dump(), seq);
      if (!r) return std::unexpected(r.error());
      return {};
    });
  }
  // Returns the address first and the fingerprint second. A failed read also gives two empty
  // values, but the EXPECT has then already failed the test, so it cannot pass for an empty
  // record.
  std::pair<std::optional<std::string>, std::optional<std::string>> stored() {
    auto state = device->database().read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
      auto s = repo::device_state::require(conn);
      if (!s) return std::unexpected(errors::PosError::from_db_error(s.error()));
      return *s;
    });
    EXPECT_TRUE(state.has_value());
    if (!state) return {};
    return {state->hub_address, state->hub_fingerprint};
  }

  // Declaration order matters: the till and the device take their paths from dir, so it must be
  // built before them, and it is destroyed after them.
  testing_support::TempDir dir;
  std::shared_ptr<till::Till> till = testing_support::test_till(dir.path());
  std::shared_ptr<till::OpenTill> device = [this] {
    std::filesystem::create_directories(dir / "dev");
    return testing_support::open_test_device(dir / "dev");
  }();
};

TEST_F(RememberHub, StoresTheAddressWithThePublishedFingerprintOrNull) {
  enrol();
  // No hub row has been added yet, so the address is kept and the fingerprint stays null.
  ASSERT_TRUE(hub_link::remember_hub(*till, "hub.local:8443").has_value());
  EXPECT_EQ(stored(), std::make_pair(std::optional<std::string>("hub.local:8443"), std::optional<std::string>()));

  add_hub("hub-1", {{"runs_store_hub", true}, {"tls_fingerprint", kPrint}}, 1);
  ASSERT_TRUE(hub_link::remember_hub(*till, "192.168.1.20").has_value());
  EXPECT_EQ(stored(), std::make_pair(std::optional<std::string>("192.168.1.20"), std::optional(kPrint)));

  // The branch's hub no longer carries a usable fingerprint: the earlier one is not kept.
  write([](db::Connection& conn) -> std::expected<void, db::DbError> {
    // The new payload keeps the hub flag and drops tls_fingerprint, so only the missing
    // fingerprint can explain the null expected below.
    auto r = conn.execute("UPDATE branch_devices SET payload = '{\"runs_store_hub\": true}'");
    if (!r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_TRUE(hub_link::remember_hub(*till, "hub-2").has_value());
  EXPECT_EQ(stored(), std::make_pair(std::optional<std::string>("hub-2"), std::optional<std::string>()));
}

TEST_F(RememberHub, WithoutADeviceRecordNothingChangesAndNothingFails) {
  // A device is installed but enrol was not called, so there is no record to update and the call
  // still succeeds. A till with no device at all gets the error not_enrolled instead.
  EXPECT_TRUE(hub_link::remember_hub(*till, "hub.local").has_value());
}

TEST_F(RememberHub, RefusedByTheDeviceGate) {
  enrol();
  device->migration_pending.store(true);
  auto pending = hub_link::remember_hub(*till, "hub.local");
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().code(), "migration_pending");
  // Cleared before the next case, so that the second refusal can come from the damage alone.
  device->migration_pending.store(false);

  device->damage = "file is not a database";
  auto damaged = hub_link::remember_hub(*till, "hub.local");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().code(), "database_damaged");
  device->damage.reset();
  // With both obstacles gone the record is still without an address: the refused calls wrote
  // nothing.
  EXPECT_EQ(stored().first, std::nullopt);

  auto bare = testing_support::test_till(dir.path());
  auto none = hub_link::remember_hub(*bare, "hub.local");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "not_enrolled");
}

// A self-signed certificate for the given host, valid only between the given offsets from now (seconds).
std::vector<std::uint8_t> self_signed_der(const char* host, long not_before, long not_after) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
  // This pointer belongs to the certificate and must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed. The signature comes last
  // because it covers the names, dates and key set before it.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer, which OPENSSL_free releases below. A
  // negative length on failure counts as 0 and gives an empty vector.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  std::vector<std::uint8_t> bytes(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return bytes;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string with_colons(const std::string& hex) {
  std::string out;
  // Puts a colon before each pair except the first: "ab12cd" becomes "ab:12:cd".
  for (std::size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
  return out;
}

TEST(CertificateFingerprint, IsTheLowerCaseSha256OfTheBytes) {
  const std::string abc = "abc";
  EXPECT_EQ(hub_link::certificate_fingerprint(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PinnedCertificateCheck, OnlyTheExactLowerCaseDigestOfThePresentedCertificateMatches) {
  // Expired a day ago and made out to another host: only the pin counts.
  const auto hub = self_signed_der("elsewhere.example", -7 * 86400, -86400);
  // Valid now and named for the very host the check is asked about, yet refused, because its
  // digest is not the pinned one.
  const auto stranger = self_signed_der("hub.local", 0, 86400);
  // Empty input would still have a 64-character digest, so the size check below would not notice a
  // certificate that failed to encode.
  ASSERT_FALSE(hub.empty());
  const std::string pin = hub_link::certificate_fingerprint(hub);
  ASSERT_EQ(pin.size(), 64u);

  const struct {
    std::string name;
    std::string fingerprint;
    const std::vector<std::uint8_t>* presented;
    CertificateVerdict verdict;
  } cases[] = {
      {"pinned", pin, &hub, CertificateVerdict::Accepted},
      {"another certificate", pin, &stranger, CertificateVerdict::InvalidCertificate},
      {"upper-case pin", upper(pin), &hub, CertificateVerdict::InvalidCertificate},
      {"pin with colons", with_colons(pin), &hub, CertificateVerdict::InvalidCertificate},
      {"shorter pin", pin.substr(0, 63), &hub, CertificateVerdict::InvalidCertificate},
      {"empty pin", "", &hub, CertificateVerdict::InvalidCertificate},
  };
  for (const auto& c : cases) {
    // Each case gets a flag of its own, since a mismatch stays recorded once it is set.
    PinnedCertificate check{c.fingerprint, std::make_shared<std::atomic<bool>>(false)};
    const std::vector<std::vector<std::uint8_t>> intermediates{stranger};
    EXPECT_EQ(check.check_server_certificate(*c.presented, intermediates, "hub.local", {}, 0), c.verdict) << c.name;
    EXPECT_EQ(check.mismatched->load(), c.verdict == CertificateVerdict::InvalidCertificate) << c.name;
  }
}

TEST(PinnedCertificateCheck, AMatchNeverClearsAnEarlierMismatch) {
  const auto hub = self_signed_der("hub.local", 0, 86400);
  PinnedCertificate check{hub_link::certificate_fingerprint(hub), std::make_shared<std::atomic<bool>>(false)};
  // The first call presents a certificate that is not pinned and sets the flag. The second is
  // accepted on its own merits, but the flag keeps telling of the first.
  EXPECT_EQ(check.check_server_certificate(self_signed_der("x", 0, 60), {}, "", {}, 0),
            CertificateVerdict::InvalidCertificate);
  EXPECT_EQ(check.check_server_certificate(hub, {}, "", {}, 0), CertificateVerdict::Accepted);
  EXPECT_TRUE(check.mismatched->load());
}

}  // namespace
