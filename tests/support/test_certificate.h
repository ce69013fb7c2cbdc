#pragma once
// Throwaway certificates for TLS tests, made in memory with OpenSSL.
#include <string>
#include <vector>

namespace testsupport {

struct TestCertificate {
    std::string certPem;
    std::string keyPem;
    std::string fingerprint;  // "sha256:AA:BB:..." of the DER certificate
    std::string digest;       // the same 32 bytes, raw
};

// A self-signed certificate for the DNS names and IP addresses given, valid
// from validFromDays to validToDays relative to now (negative: in the past).
TestCertificate SelfSigned(const std::string& commonName, const std::vector<std::string>& altNames,
                           long validFromDays = -1, long validToDays = 30);

}  // namespace testsupport
