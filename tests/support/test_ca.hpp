#pragma once
// A certificate authority made for the test run: an EC P-256 CA and a server certificate for 127.0.0.1 and
// localhost signed by it. Made once per process.
#include <filesystem>
#include <string>

namespace testing_support {

struct TestCa {
  std::string ca_cert_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::filesystem::path ca_file;  // ca_cert_pem written to a temporary file, removed at exit
};

// Throws std::runtime_error when OpenSSL fails to make the keys or certificates.
const TestCa& test_ca();

}  // namespace testing_support
