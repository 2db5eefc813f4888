/*
 * Builds X.509 certificates in memory with OpenSSL and hands them out as PEM text. Both public
 * functions take the same path: generate a key, fill in an unsigned certificate, add extensions,
 * sign, then serialise. The server path first parses the authority's PEM back into objects,
 * because it needs the issuer's name, key identifier and private key. Signing comes last because
 * the signature covers the extensions. A failed Check throws, and the unique_ptr aliases release
 * the OpenSSL objects they hold.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace corvane::test {
namespace {

// Turns an OpenSSL free function into a stateless deleter type, so the smart pointers below stay
// the size of a raw pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Turns OpenSSL's return codes into exceptions; `what` names the step that failed.
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("certificate set-up failed: ") + what);
    }
}

std::string ToPem(const X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "write cert");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into memory owned by the BIO, so the text is copied out before bio is destroyed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string ToPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key unencrypted, so ReadKey can load it without a
    // password.
    Check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

CertPtr ReadCertificate(const std::string& pem) {
    // The BIO reads straight from pem's buffer without copying it, so pem must outlive the BIO.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertPtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(certificate != nullptr, "read cert");
    return certificate;
}

KeyPtr ReadKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Check(key != nullptr, "read key");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    // The context tells OpenSSL which certificates to derive values from: "hash" uses the
    // subject's public key and "keyid" uses the issuer's key identifier. The public key must
    // therefore be set before such an extension is added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    Check(extension != nullptr, "make extension");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, and before Check can throw.
    X509_EXTENSION_free(extension);
    Check(added == 1, "add extension");
}

// A certificate for `key` named `commonName`, not yet signed; `issuer` null means self.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer) {
    CertPtr certificate(X509_new());
    Check(certificate != nullptr, "new cert");
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clears the top bit so that the serial stays positive and fits in 16 bytes: a first byte of
    // 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(number != nullptr &&
              BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr,
          "serial");
    BN_free(number);
    // The offsets are seconds from now. Starting an hour back tolerates a peer whose clock runs
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // For a self-signed certificate the issuer is its own subject, so the subject name must be
    // filled in first.
    X509_set_issuer_name(certificate.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : name);
    Check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
    return certificate;
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key");
    return key;
}

}  // namespace

TlsIdentity MakeCertificateAuthority(const std::string& commonName) {
    KeyPtr key = NewKey();
    CertPtr certificate = NewCertificate(key.get(), commonName, nullptr);
    AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), certificate.get(), NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid" extension is taken from this identifier, so the authority
    // has to carry it.
    AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size in bytes, not 1, so success is a value above zero.
    Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");
    return {ToPem(certificate.get()), ToPem(key.get())};
}

TlsIdentity MakeServerCertificate(const TlsIdentity& authority,
                                  const std::vector<std::string>& subjectAltNames) {
    CertPtr issuer = ReadCertificate(authority.certificatePem);
    KeyPtr issuerKey = ReadKey(authority.privateKeyPem);
    KeyPtr key = NewKey();
    CertPtr certificate = NewCertificate(key.get(), "corvane test server", issuer.get());
    std::string names;
    for (const std::string& name : subjectAltNames) {
        names += (names.empty() ? "" : ",") + name;
    }
    AddExtension(certificate.get(), issuer.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), issuer.get(), NID_key_usage,
                 "critical,digitalSignature,keyAgreement");
    AddExtension(certificate.get(), issuer.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), issuer.get(), NID_authority_key_identifier, "keyid");
    // With no names given the certificate simply has no such extension.
    if (!names.empty()) {
        AddExtension(certificate.get(), issuer.get(), NID_subject_alt_name, names);
    }
    // Signed with the authority's key, while the certificate itself carries the new key returned
    // below.
    Check(X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) > 0, "sign");
    return {ToPem(certificate.get()), ToPem(key.get())};
}

}  // namespace corvane::test
