#include "hub/tls_identity.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <future>
#include <string>
#include <vector>

#include "db/local_settings.hpp"
#include "tests/hub/hub_fixture.hpp"

namespace tls_identity_test {

class TlsIdentity : public testing_support::HubCore {
 protected:
  secrets::DeviceSecrets secrets() { return device->secrets->load().value().value(); }
  void save(const secrets::DeviceSecrets& record) { ASSERT_TRUE(device->secrets->save(record).has_value()); }
  std::string fingerprint_setting() {
    auto conn = device->db.reader().value();
    return testing_support::first_row(conn.connection(),
                                      "SELECT value, updated_at FROM local_settings WHERE key = 'hub.tls_fingerprint'");
  }
};

TEST_F(TlsIdentity, MakesTheCertificateOnceAndKeepsIt) {
  const auto first = server::tls_setup(*till);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->fingerprint.size(), 64u);
  EXPECT_EQ(std::string(secrets().hub_tls_certificate_pem.value()), first->certificate_pem);
  EXPECT_EQ(secrets().hub_tls_key_pem.value(), first->key_pem);
  EXPECT_EQ(secrets().lan_secret.value().size(), 32u) << "the other secrets are kept";
  const std::string setting = fingerprint_setting();
  EXPECT_TRUE(setting.starts_with(first->fingerprint + "|")) << setting;

  exec("UPDATE local_settings SET updated_at = 1 WHERE key = 'hub.tls_fingerprint'");
  const auto second = server::tls_setup(*till);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->certificate_pem, first->certificate_pem);
  EXPECT_EQ(second->key_pem, first->key_pem);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(fingerprint_setting(), first->fingerprint + "|1") << "not written again";
}

TEST_F(TlsIdentity, MakesOneCertificateForTwoFirstStartsAtOnce) {
  auto one = std::async(std::launch::async, [&] { return server::tls_setup(*till); });
  auto two = std::async(std::launch::async, [&] { return server::tls_setup(*till); });
  const auto a = one.get();
  const auto b = two.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fingerprint, b->fingerprint);
  EXPECT_EQ(server::pem_fingerprint(std::string(secrets().hub_tls_certificate_pem.value())), a->fingerprint);
}

TEST_F(TlsIdentity, ReplacesAHalfPair) {
  auto record = secrets();
  record.hub_tls_key_pem = secure::String("-----BEGIN PRIVATE KEY-----\r\nAAAA\r\n-----END PRIVATE KEY-----\r\n");
  save(record);
  const auto made = server::tls_setup(*till);
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(made->key_pem, record.hub_tls_key_pem.value());
  EXPECT_TRUE(fingerprint_setting().starts_with(made->fingerprint));
}

TEST_F(TlsIdentity, RefusesAStoredCertificateThatDoesNotDecode) {
  ASSERT_TRUE(server::tls_setup(*till).has_value());
  auto record = secrets();
  std::string broken(record.hub_tls_certificate_pem.value());
  broken[broken.find('\n') + 5] = '!';
  record.hub_tls_certificate_pem = secure::String(broken);
  save(record);
  const auto refused = server::tls_setup(*till);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "certificate: stored certificate unreadable");
  EXPECT_EQ(std::string(secrets().hub_tls_certificate_pem.value()), broken) << "the stored pair stays";
}

TEST_F(TlsIdentity, NeedsTheDevicesSecrets) {
  ASSERT_TRUE(device->secrets->clear().has_value());
  const auto refused = server::tls_setup(*till);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "till core: this till must be set up again: no saved secrets");
}

TEST(SelfSignedCertificate, FollowsTheHubsProfile) {
  const auto made = server::self_signed_certificate("0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e");
  ASSERT_TRUE(made.has_value()) << made.error();
  std::size_t at = 0;
  while (at < made->certificate_pem.size()) {
    const auto end = made->certificate_pem.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    EXPECT_LE(end - at, 64u);
    at = end + 2;
  }
  EXPECT_TRUE(made->certificate_pem.starts_with("-----BEGIN CERTIFICATE-----\r\n"));
  EXPECT_TRUE(std::string(made->key_pem).starts_with("-----BEGIN PRIVATE KEY-----\r\n"));

  BIO* bio = BIO_new_mem_buf(made->certificate_pem.data(), static_cast<int>(made->certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(certificate, nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=Vorlek hub 0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e");
  ASN1_TIME* from = ASN1_TIME_new();
  ASN1_TIME* to = ASN1_TIME_new();
  ASN1_TIME_set_string_X509(from, "20240101000000Z");
  ASN1_TIME_set_string_X509(to, "20460101000000Z");
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(certificate), from), 0);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(certificate), to), 0);
  ASN1_TIME_free(from);
  ASN1_TIME_free(to);

  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  std::vector<std::string> dns;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    ASSERT_EQ(name->type, GEN_DNS);
    dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                     ASN1_STRING_length(name->d.dNSName));
  }
  GENERAL_NAMES_free(names);
  EXPECT_EQ(dns, (std::vector<std::string>{"0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e.vorlek-hub.local", "localhost"}));

  EVP_PKEY* key = X509_get0_pubkey(certificate);
  char curve[64] = {};
  EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, nullptr);
  EXPECT_STREQ(curve, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_verify(certificate, key), 1) << "self-signed";
  X509_free(certificate);
}

TEST(PemFingerprint, ReadsTheCertificateWithEitherLineEnd) {
  const auto made = server::self_signed_certificate("hub-dev");
  ASSERT_TRUE(made.has_value());
  std::string lf = made->certificate_pem;
  std::erase(lf, '\r');
  EXPECT_EQ(server::pem_fingerprint(made->certificate_pem), made->fingerprint);
  EXPECT_EQ(server::pem_fingerprint(lf), made->fingerprint);
  std::string cut_short = lf;
  cut_short.erase(cut_short.rfind("\n-----END") - 1, 1);
  EXPECT_EQ(server::pem_fingerprint(cut_short), std::nullopt) << "no longer canonical base64";
  EXPECT_EQ(server::pem_fingerprint("-----BEGIN CERTIFICATE-----\nAB$C\n-----END CERTIFICATE-----\n"), std::nullopt);
}

}  // namespace tls_identity_test
