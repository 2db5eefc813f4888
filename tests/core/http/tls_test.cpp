/*
 * Checks that both request routines, WebRequest and LocalRequest, accept an HTTPS server only when
 * its certificate comes from an authority in the given bundle and names the host. Each test makes
 * a server certificate and picks a bundle, then Fetch starts the server and sends one request
 * through each routine. A refusal shows as an empty body and as no recorded request, because the
 * TLS handshake fails before any HTTP is sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/http/local_request.h"
#include "core/http/web_request.h"
#include "tests/support/recording_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace corvane {
namespace {

using test::MakeCertificateAuthority;
using test::MakeServerCertificate;
using test::RecordingServer;
using test::TlsIdentity;

// Both routines against one HTTPS server: the body each got back.
struct Outcome {
    Bytes web;
    Bytes local;
};

class Tls : public testing::Test {
  protected:
    Outcome Fetch(const TlsIdentity& serverIdentity, const std::string& caBundle) {
        RecordingServer server(serverIdentity);
        server.Reply("/doc", {.body = "secret document"});
        Outcome outcome;
        outcome.web = WebRequest(server.Url("/doc"), {.caBundle = caBundle}).body;
        outcome.local = LocalRequest(server.Url("/doc"),
                                     {.method = kMethodPost, .body = "{}", .caBundle = caBundle});
        // Both routines must agree: either each request got through or neither did. The web body
        // decides which count is expected, and the tests check the local one.
        EXPECT_EQ(server.Requests().size(), outcome.web.empty() ? 0u : 2u);
        return outcome;
    }

    // The directory must be declared first, since the initializer of authorityFile writes into it.
    test::TempDir dir;
    const TlsIdentity authority = MakeCertificateAuthority("Corvane Test Authority");
    const std::string authorityFile = dir.Write("authority.pem", authority.certificatePem);
};

TEST_F(Tls, CertificateOfAnUnknownAuthorityIsRefused) {
    const TlsIdentity server = MakeServerCertificate(authority, {"IP:127.0.0.1"});
    const Outcome outcome = Fetch(server, "");
    EXPECT_EQ(outcome.web, "");
    EXPECT_EQ(outcome.local, "");
}

TEST_F(Tls, AuthorityInTheBundleIsTrusted) {
    const TlsIdentity server = MakeServerCertificate(authority, {"IP:127.0.0.1", "DNS:localhost"});
    const Outcome outcome = Fetch(server, authorityFile);
    EXPECT_EQ(outcome.web, "secret document");
    EXPECT_EQ(outcome.local, "secret document");
}

TEST_F(Tls, HostNamesAreVerified) {
    // The authority is in the bundle here, so the name is the only thing wrong with this
    // certificate.
    const TlsIdentity server = MakeServerCertificate(authority, {"DNS:other.example"});
    const Outcome outcome = Fetch(server, authorityFile);
    EXPECT_EQ(outcome.web, "");
    EXPECT_EQ(outcome.local, "");
}

TEST_F(Tls, AnotherAuthorityDoesNotHelp) {
    const TlsIdentity server = MakeServerCertificate(authority, {"IP:127.0.0.1"});
    const std::string otherFile =
        dir.Write("other.pem", MakeCertificateAuthority("Someone Else").certificatePem);
    const Outcome outcome = Fetch(server, otherFile);
    EXPECT_EQ(outcome.web, "");
    EXPECT_EQ(outcome.local, "");
}

TEST_F(Tls, UnreadableBundleRefusesRatherThanTrustingLess) {
    const TlsIdentity server = MakeServerCertificate(authority, {"IP:127.0.0.1"});
    // File() only names a path; nothing is written there, so the bundle cannot be read.
    const Outcome outcome = Fetch(server, dir.File("missing.pem"));
    EXPECT_EQ(outcome.web, "");
    EXPECT_EQ(outcome.local, "");
}

}  // namespace
}  // namespace corvane
