#pragma once
// A certificate authority made for the test run: an EC P-256 CA and a server certificate for 127.0.0.1 and
// localhost signed by it. Made once per process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct TestCa {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::filesystem::path ca_file;  // ca_cert_pem written to a temporary file, removed at exit
};

// Throws std::runtime_error when OpenSSL fails to make the keys or certificates.
const TestCa& test_ca();

// A self-signed EC P-256 certificate, as a store hub makes its own: it names `common_name` and no address,
// and is valid from `from_days` to `to_days` days from now.
struct SelfSigned {
  std::string cert_pem;
  std::string key_pem;
  std::vector<std::uint8_t> der;
};
SelfSigned self_signed_certificate(const std::string& common_name, long from_days = -1, long to_days = 30);

}  // namespace testing_support
