#include "core/http/extra_certificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace corvane {
namespace {

// Adds the certificates of the bundle file to the store of a new TLS connection,
// on top of the system's authorities that libcurl has already loaded.
CURLcode AddTrustedCertificates(CURL*, void* sslContext, void* userValue) {
    const auto* path = static_cast<const std::string*>(userValue);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

CURLcode TrustExtraCertificates(CURL* handle, const std::string* path) {
    if (path->empty()) {
        return curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    }
    CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, AddTrustedCertificates);
    if (code == CURLE_OK) {
        // A cached store would carry these certificates into later transfers of the handle.
        curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        return curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, path);
    }
    // A TLS library without context access: trust the bundle in place of the system store.
    return curl_easy_setopt(handle, CURLOPT_CAINFO, path->c_str());
}

}  // namespace corvane
