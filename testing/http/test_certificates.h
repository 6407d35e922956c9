#ifndef TESTING_HTTP_TEST_CERTIFICATES_H_
#define TESTING_HTTP_TEST_CERTIFICATES_H_

#include <string>

namespace zarn_testing {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1,
// 127.0.0.2, localhost and *.zarn.localhost (names libcurl resolves to loopback itself, so
// tests never cause a DNS query) and *.zarn.test (names only a test's HttpDNS gives an
// address), all PEM text. Clients trust `ca_certificate_pem` and verify the peer normally.
struct TestCertificates {
  std::string ca_certificate_pem;
  std::string server_certificate_pem;
  std::string server_private_key_pem;  // PKCS#8, unencrypted
};

// Generates fresh P-256 keys and certificates valid from an hour ago for a week.
// Returns 0 on success, a non-zero code when OpenSSL refused a step.
int GenerateTestCertificates(TestCertificates* certificates);

}  // namespace zarn_testing

#endif  // TESTING_HTTP_TEST_CERTIFICATES_H_
