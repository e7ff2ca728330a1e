/*
 * Makes the hub's TLS identity with OpenSSL and keeps it in the till's store. `tls_setup` returns
 * the stored pair if there is one; otherwise it has `self_signed_certificate` make a pair and
 * saves it before returning it. The fingerprint is taken over the DER bytes, not the PEM text, so
 * line ends do not affect it and `pem_fingerprint` finds the same value again from the stored
 * text.
 */
#include "hub/tls_identity.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <vector>

#include "hub_link/lan_secret.hpp"
#include "hub_link/link_store.hpp"
#include "hub_link/tls_store.hpp"
#include "records/poison_mutex.hpp"
#include "till/hub_address.hpp"

namespace server {

namespace {

// These deleters let unique_ptr free the OpenSSL objects on every early return of
// `self_signed_certificate`.
struct FreeKey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeCertificate {
  void operator()(X509* p) const { X509_free(p); }
};
struct FreeBio {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct FreeNames {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

// Held for the whole of tls_setup.
guarded::PoisonMutex certificate_lock;

// Copies the text out, as the BIO keeps its buffer. The string type is a parameter so that the
// private key goes straight into a secure::String without passing through a plain std::string. A
// size of zero or less gives an empty text.
template <class String>
String bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return String(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

// OpenSSL writes LF line ends; the hub's PEM texts end every line in CR LF.
template <class String>
String with_crlf(const String& pem) {
  String out;
  // A full PEM line is 64 characters and an LF, so it grows by one in 65; reserving one in 32
  // covers that. Ten such lines, 650 characters, need 10 more and get 20.
  out.reserve(pem.size() + pem.size() / 32);
  for (const char c : pem) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool add_name(GENERAL_NAMES* names, const std::string& name) {
  GENERAL_NAME* entry = GENERAL_NAME_new();
  if (entry == nullptr) return false;
  unsigned char address[16];
  // The text itself decides the kind of entry: a dotted IPv4 address fills 4 bytes, an IPv6
  // address 16, and "localhost" reads as neither and becomes a DNS name.
  const int v4 = inet_pton(AF_INET, name.c_str(), address);
  const int v6 = v4 == 1 ? 0 : inet_pton(AF_INET6, name.c_str(), address);
  if (v4 == 1 || v6 == 1) {
    ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
    if (ip == nullptr || ASN1_OCTET_STRING_set(ip, address, v4 == 1 ? 4 : 16) != 1) {
      ASN1_OCTET_STRING_free(ip);
      GENERAL_NAME_free(entry);
      return false;
    }
    // From here `entry` owns `ip`, so freeing the entry frees both; before this call each had to
    // be freed on its own.
    GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns == nullptr || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      GENERAL_NAME_free(entry);
      return false;
    }
    GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
  }
  // The list owns the entry only if the push succeeds, so a failed push leaves it to be freed
  // here.
  if (sk_GENERAL_NAME_push(names, entry) == 0) {
    GENERAL_NAME_free(entry);
    return false;
  }
  return true;
}

}  // namespace

std::string ServerError::message() const {
  switch (kind) {
    case Kind::Core: return "till core: " + (core ? core->message() : std::string());
    case Kind::Certificate: return "certificate: " + text;
    case Kind::Network: return "network: " + text;
    case Kind::Mdns: return "mdns: " + text;
  }
  return text;
}

std::expected<TlsIdentity, std::string> self_signed_certificate(std::string_view device_uuid,
                                                                std::span<const std::string> further_names) {
  std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(std::string("the key pair could not be made"));
  std::unique_ptr<X509, FreeCertificate> certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1)
    return std::unexpected(std::string("the certificate could not be made"));

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return std::unexpected(std::string("no random serial"));
  // Clearing the top bit keeps the number below 2^127, so its DER form fits in 16 bytes without a
  // leading zero byte. A first byte of 0xC5 becomes 0x45.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  // The number is written into the certificate's own serial field, so the BIGNUM is freed whether
  // or not this worked.
  const bool serial_set = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
  BN_free(serial);
  if (!serial_set) return std::unexpected(std::string("no serial number"));

  // Fixed dates make the validity independent of the device's clock at the moment of making.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), "20240101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), "20460101000000Z") != 1)
    return std::unexpected(std::string("the validity could not be set"));

  const std::string common_name = "Vorlek hub " + std::string(device_uuid);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // The same name is set as subject and issuer, as a self-signed certificate requires. The first
  // -1 has OpenSSL measure the text up to its terminating zero.
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), subject) != 1)
    return std::unexpected(std::string("the subject could not be set"));

  // `tls_setup` passes no further names, so the certificate it saves carries just these two.
  std::vector<std::string> names{std::string(device_uuid) + std::string(HUB_NAME_SUFFIX), "localhost"};
  names.insert(names.end(), further_names.begin(), further_names.end());
  std::unique_ptr<GENERAL_NAMES, FreeNames> alt(sk_GENERAL_NAME_new_null());
  if (!alt) return std::unexpected(std::string("the names could not be set"));
  for (const auto& name : names)
    if (!add_name(alt.get(), name)) return std::unexpected("the name " + name + " could not be set");
  // The extension is encoded from the list, which stays owned by `alt`.
  if (X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, alt.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return std::unexpected(std::string("the names could not be set"));

  // Signing comes last because the signature covers the names, dates, serial and public key; a
  // field changed afterwards would no longer match it.
  if (X509_set_pubkey(certificate.get(), key.get()) != 1 || X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
    return std::unexpected(std::string("the certificate could not be signed"));

  std::unique_ptr<BIO, FreeBio> cert_bio(BIO_new(BIO_s_mem()));
  // The key is written without a cipher, so its PEM text is the plain private key; its buffer is
  // therefore a secure-memory BIO, unlike the certificate's.
  std::unique_ptr<BIO, FreeBio> key_bio(BIO_new(BIO_s_secmem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected(std::string("the PEM texts could not be written"));

  unsigned char* der = nullptr;
  // A null `der` makes OpenSSL allocate the buffer, which must be released with OPENSSL_free once
  // the fingerprint is computed.
  const int der_size = i2d_X509(certificate.get(), &der);
  if (der_size <= 0) return std::unexpected(std::string("the certificate could not be encoded"));
  std::string fingerprint =
      hub_link::certificate_fingerprint(std::span<const std::uint8_t>(der, static_cast<std::size_t>(der_size)));
  OPENSSL_free(der);

  return TlsIdentity{with_crlf(bio_text<std::string>(cert_bio.get())),
                     with_crlf(bio_text<secure::String>(key_bio.get())), std::move(fingerprint)};
}

// Skips the lines that begin with dashes, joins the others and decodes them as one base64 text:
// body lines "AAAA" and "BBBB" become "AAAABBBB". The text must hold a single certificate, since
// the lines of several would run together.
std::optional<std::string> pem_fingerprint(std::string_view pem) {
  std::string body;
  while (!pem.empty()) {
    const auto end = pem.find('\n');
    std::string_view line = pem.substr(0, end);
    // Without the npos case a last line lacking its LF would wrap `end + 1` to 0 and the loop
    // would read the same text forever.
    pem = end == std::string_view::npos ? std::string_view() : pem.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("-----")) continue;
    body.append(line);
  }
  const auto der = hub_link::decode_base64(body);
  if (!der) return std::nullopt;
  return hub_link::certificate_fingerprint(*der);
}

std::expected<TlsIdentity, ServerError> tls_setup(till::Till& till) {
  auto lock = certificate_lock.lock();
  if (!lock) return std::unexpected(ServerError::certificate("certificate lock poisoned"));
  auto stored = hub_link::hub_tls_identity(till);
  if (!stored) return std::unexpected(ServerError::from_core(std::move(stored.error())));
  // The fingerprint is computed again from the stored PEM. An unreadable certificate is reported
  // and not replaced, because a new one would have another fingerprint than the one the tills
  // trust.
  if (*stored) {
    auto fingerprint = pem_fingerprint((*stored)->certificate_pem);
    if (!fingerprint) return std::unexpected(ServerError::certificate("stored certificate unreadable"));
    return TlsIdentity{std::string((*stored)->certificate_pem), std::move((*stored)->key_pem), std::move(*fingerprint)};
  }
  auto identity = hub_link::tenant_identity(till);
  if (!identity) return std::unexpected(ServerError::from_core(std::move(identity.error())));
  auto made = self_signed_certificate(identity->device_uuid);
  if (!made) return std::unexpected(ServerError::certificate(std::move(made.error())));
  // If saving fails the new identity is given up, so the hub does not serve a certificate that the
  // next start could not find again.
  if (auto saved = hub_link::save_tls_identity(till, made->certificate_pem, made->key_pem, made->fingerprint); !saved)
    return std::unexpected(ServerError::from_core(std::move(saved.error())));
  return std::move(*made);
}

}  // namespace server
