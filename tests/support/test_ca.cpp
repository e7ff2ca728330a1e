/*
 * Makes throwaway X.509 certificates with OpenSSL and returns them as PEM text. Both public
 * functions take the same path: a new key, an unsigned certificate around it, the extensions, the
 * signature, then the encoding. The extensions must be in place before signing, because the
 * signature covers them. test_ca keeps its result for the life of the process, while
 * self_signed_certificate builds a new key and certificate on each call.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace testing_support {
namespace {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

[[noreturn]] void fail(const char* what) {
  char detail[256] = "";
  // ERR_get_error takes the oldest queued error, the one nearest the cause. The rest are cleared
  // below so that a later failure does not report them as its own.
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  ERR_clear_error();
  throw std::runtime_error(std::string("test CA: ") + what + ": " + detail);
}

// Fits only calls that return 1 for success. X509_sign returns the signature's length, so its
// callers compare with 0 instead.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key");
  return key;
}

// `value` is in OpenSSL's configuration syntax. "hash" is worked out from the public key of `cert`
// and "keyid:always" from the key identifier of `issuer`, so both must be set by then.
// X509_add_ext stores a copy, which leaves `ext` to be freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) fail(value);
  check(X509_add_ext(cert, ext.get(), -1), "add extension");
}

// Unsigned certificate with serial, validity, subject and issuer set; `issuer` null means self-issued.
CertPtr make_cert(long serial, const char* common_name, EVP_PKEY* key, X509* issuer, long from_days = -1,
                  long to_days = 30) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3), "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial), "serial");
  // A day back covers clocks a little behind.
  if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400) == nullptr) fail("not before");
  // Both offsets count from now and may be negative: -10 and -5 give a certificate that has
  // already expired.
  if (X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400) == nullptr) fail("not after");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vorlek Test"),
                                   -1, -1, 0),
        "organisation");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                   -1, 0),
        "common name");
  // The subject has to be complete by now: a self-issued certificate copies it as its issuer.
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name), "issuer");
  check(X509_set_pubkey(cert.get(), key), "public key");
  return cert;
}

std::string to_pem(const auto& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("BIO_new");
  check(write(bio.get()), "PEM");
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before `bio` is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The CA key signs both certificates and is freed on return, so nothing more can be issued under
// this CA afterwards.
TestCa make_test_ca(const std::filesystem::path& folder) {
  const KeyPtr ca_key = make_key();
  const CertPtr ca = make_cert(1, "Vorlek Test CA", ca_key.get(), nullptr);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) fail("sign CA");

  const KeyPtr server_key = make_key();
  const CertPtr server = make_cert(2, "localhost", server_key.get(), ca.get());
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Needs the subject key identifier that the CA was given above; without it "keyid:always" fails.
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) fail("sign server");

  TestCa out;
  out.ca_cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.server_cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  out.server_key_pem = to_pem(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  out.ca_file = folder / "test-ca.pem";
  std::ofstream file(out.ca_file, std::ios::binary);
  file << out.ca_cert_pem;
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  file.close();
  if (!file) throw std::runtime_error("test CA: cannot write " + out.ca_file.string());
  return out;
}

}  // namespace

SelfSigned self_signed_certificate(const std::string& common_name, long from_days, long to_days) {
  const KeyPtr key = make_key();
  const CertPtr cert = make_cert(7, common_name.c_str(), key.get(), nullptr, from_days, to_days);
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), cert.get(), NID_subject_alt_name, ("DNS:" + common_name).c_str());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("sign self-signed");
  SelfSigned out;
  out.cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  out.key_pem =
      to_pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  // With a null pointer i2d_X509 allocates the buffer itself, and it must go back through
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  if (length <= 0) fail("DER");
  out.der.assign(der, der + length);
  OPENSSL_free(der);
  return out;
}

const TestCa& test_ca() {
  // The folder is built first because the CA file is written into it, and it is destroyed after
  // `ca`. If make_test_ca throws, `ca` stays unset and the next call tries again in the same
  // folder.
  static const TempDir folder;
  static const TestCa ca = make_test_ca(folder.path());
  return ca;
}

}  // namespace testing_support
