// A certificate authority made for one test process: a CA certificate and a
// server certificate for 127.0.0.1 and localhost signed by it. The TLS fakes
// serve the server certificate; the application's HTTP clients are told to
// trust the CA through their CA-file setting.
#pragma once

#include <string>

namespace lorvo::fakes {

struct TestCertificates {
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;
  std::string ca_file;  // ca_pem written to a private temporary file
};

// Generated on first use, the same for the whole process.
const TestCertificates& test_certificates();

// Points the HTTP clients' CA-file setting (LORVO_TLS_CA_FILE) at the test CA.
// Call before the first client is built.
void trust_test_ca();

}  // namespace lorvo::fakes
