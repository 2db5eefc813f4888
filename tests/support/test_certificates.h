#pragma once

// Certificates made on the spot for TLS tests: a certificate authority and server
// certificates it signs, as PEM texts. Keys are P-256; everything is valid from an hour ago
// for a day.

#include <string>
#include <vector>

namespace corvane::test {

struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// A self-signed certificate authority named `commonName`. Throws std::runtime_error when
// OpenSSL fails.
TlsIdentity MakeCertificateAuthority(const std::string& commonName);

// A server certificate signed by `authority` for the names in `subjectAltNames`, each written
// as OpenSSL writes them ("IP:127.0.0.1", "DNS:localhost").
TlsIdentity MakeServerCertificate(const TlsIdentity& authority,
                                  const std::vector<std::string>& subjectAltNames);

}  // namespace corvane::test
