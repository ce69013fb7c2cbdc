/*
 * Builds a P-256 key and a self-signed X.509 certificate in memory, then returns both as PEM along
 * with the certificate's SHA-256 digest, raw and as text. Fields and extensions go in first and
 * the signature follows; encoding and hashing come last because their results include the
 * signature.
 */
#include "support/test_certificate.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testsupport {

namespace {

// The callback hides the differing PEM writers behind one signature. BIO_get_mem_data only lends a
// pointer into the BIO, so the bytes are copied before the BIO is freed.
std::string Pem(int (*write)(BIO*, void*), void* object)
{
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

TestCertificate SelfSigned(const std::string& commonName, const std::vector<std::string>& altNames,
                           long validFromDays, long validToDays)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert)
        throw std::runtime_error("cannot make a test certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), validFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), validToDays * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    std::string sans;
    for (const std::string& n : altNames) {
        unsigned char buf[16];
        const bool ip = inet_pton(AF_INET, n.c_str(), buf) == 1 || inet_pton(AF_INET6, n.c_str(), buf) == 1;
        sans += (sans.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + n;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (!sans.empty()) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, sans.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    TestCertificate out;
    out.certPem = Pem([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert);
    out.keyPem = Pem([](BIO* b, void* o) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
    }, key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(cert, EVP_sha256(), digest, &length);
    out.digest.assign(reinterpret_cast<const char*>(digest), length);
    static const char hex[] = "0123456789ABCDEF";
    out.fingerprint = "sha256:";
    // The digest bytes become colon-separated pairs of hex digits, high half first: 0xAB, 0x0F
    // gives "AB:0F".
    for (unsigned i = 0; i < length; ++i) {
        if (i > 0)
            out.fingerprint += ':';
        out.fingerprint += hex[digest[i] >> 4];
        out.fingerprint += hex[digest[i] & 15];
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace testsupport
