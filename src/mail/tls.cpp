/*
 * Runs the client side of TLS over a connected socket and turns each OpenSSL result into a byte
 * count, a wish to wait for the socket, or an EIdTlsError. The constructor prepares everything
 * without sending a byte; Handshake is then repeated until it answers Want::Nothing, and Read and
 * Write carry the data. During the handshake OpenSSL calls Impl::Verify, which notes in Impl what
 * it found, and ThrowFailure builds the exception from those notes. OpenSSL's error queue belongs
 * to the thread and SSL_get_error consults it, so it is cleared before every handshake step, read
 * and write.
 */
#include "mail/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <openssl/pem.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "mail/connection.h"
#include "mail/exceptions.h"
#include "platform/locale_text.h"
#include "platform/regular_file.h"

namespace {

constexpr std::size_t kMaxSubject = 256;  // a hostile certificate may carry any name
// The system's whole CA bundle is a few hundred KiB.
constexpr std::size_t kMaxCaFileBytes = 8u << 20;

// Library texts are ASCII in practice; they go through the locale's
// conversion like every other text of the system all the same.
std::string OpenSslReason()
{
    // Peeking leaves the queue as it was; the latest entry is the one reported.
    const unsigned long e = ERR_peek_last_error();
    if (e == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return LocaleToSjis(text);
}

bool IsIpLiteral(const std::string& host)
{
    // Sized for the 16 bytes of an IPv6 address; an IPv4 one fills four.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string SubjectText(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // Without the ESC_MSB flag, bytes above 0x7F are printed as they are instead of as backslash
    // escapes.
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // data points into memory the BIO owns, so it is copied before BIO_free.
    const long size = BIO_get_mem_data(bio, &data);
    std::string raw(data, static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_free(bio);
    std::string out;
    // Control bytes become "?", so a name cannot break the line it is shown in. A name of 300
    // bytes comes out as 256 bytes and "...".
    for (char c : raw.substr(0, kMaxSubject))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    if (raw.size() > kMaxSubject)
        out += "...";
    return out;
}

// The bytes 0A FF give "sha256:0A:FF"; a whole SHA-256 digest takes 102 characters.
std::string DigestText(const unsigned char* digest, unsigned length)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "sha256:";
    for (unsigned i = 0; i < length; ++i) {
        if (i > 0)
            out += ':';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Sorts OpenSSL's many codes into what a user can act on. Issuer covers each way listed here of
// not reaching a known issuer, a self-signed certificate included.
EIdTlsError::CertCheck CheckOf(int verifyError)
{
    switch (verifyError) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return EIdTlsError::HostName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return EIdTlsError::Validity;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return EIdTlsError::Issuer;
    default:
        return EIdTlsError::OtherCheck;
    }
}

// The file's bytes, read only when it is a regular file and not too large:
// OpenSSL's own file loading would wait for ever on a FIFO.
bool ReadCaFile(const std::string& path, std::string& bytes, std::string& problem)
{
    int error = 0;
    std::FILE* f = OpenRegularFile(path, error);
    if (!f) {
        problem = RegularFileProblem(error);
        return false;
    }
    char chunk[65536];
    bytes.clear();
    std::size_t n = 0;
    // Stops once the limit is passed: a file of exactly 8 MiB is accepted, and a larger or growing
    // one costs at most one chunk more.
    while (bytes.size() <= kMaxCaFileBytes && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, n);
    // errno is taken before fclose, which may change it.
    const int readError = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (readError != 0)
        problem = SystemErrorText(readError);
    else if (bytes.size() > kMaxCaFileBytes)
        problem = "file too large (over 8 MiB)";
    // Relies on problem being empty on entry, as LoadCaFile passes it.
    return problem.empty();
}

// Adds the PEM certificates (and CRLs) of path to store; empty when at least
// one certificate came, else the reason.
std::string LoadCaFile(X509_STORE* store, const std::string& path)
{
    std::string bytes, problem;
    if (!ReadCaFile(path, bytes, problem))
        return problem;
    // Any reason reported below then comes from this load and not from an earlier call.
    ERR_clear_error();
    // The BIO reads bytes in place without copying, so bytes has to outlive it. ReadCaFile's limit
    // keeps the size within an int.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    STACK_OF(X509_INFO)* items = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!items)
        return OpenSslReason();
    int certificates = 0;
    bool added = true;
    for (int i = 0; i < sk_X509_INFO_num(items) && added; ++i) {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509) {
            // The store takes its own reference, so freeing all the items below leaves its
            // certificates alive.
            added = X509_STORE_add_cert(store, item->x509) == 1;
            ++certificates;
        }
        if (item->crl && added)
            added = X509_STORE_add_crl(store, item->crl) == 1;
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    if (!added)
        return OpenSslReason();
    return certificates > 0 ? std::string() : "no certificate in the file";
}

// SNI and the certificate's names carry no trailing dot (RFC 6066, RFC 6125).
std::string NameToCheck(const std::string& host)
{
    // "pop.example." becomes "pop.example"; a lone "." stays as it is.
    return host.size() > 1 && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
}

}  // namespace

// A trial load into a store that is thrown away. It uses the constructor's own loader, so both
// judge a file by the same rules.
std::string TlsCaFileProblem(const std::string& path)
{
    X509_STORE* store = X509_STORE_new();
    const std::string why = store ? LoadCaFile(store, path) : std::string("TLS is not available");
    X509_STORE_free(store);
    return why;
}

// OpenSSL keeps the address of this object as the argument of Verify, so it must not move while
// ctx lives; holding it by unique_ptr ensures that.
struct TlsChannel::Impl {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    // Compared with the whole digest, so a pin of another length matches no certificate.
    std::string pin;            // 32 raw bytes, or empty
    // What the certificate check saw, for the failure report.
    bool verifyFailed = false;
    EIdTlsError::CertCheck check = EIdTlsError::NoCheck;
    std::string checkText;
    std::string subject, fingerprint;

    // Both calls accept null, so a constructor that throws halfway is cleaned up here too. The
    // socket stays open: SSL_set_fd does not take ownership of it.
    ~Impl()
    {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }

    // Replaces the library's chain check so that the certificate is described
    // whatever the outcome, and so that a pin alone decides.
    static int Verify(X509_STORE_CTX* store, void* arg)
    {
        Impl& self = *static_cast<Impl*>(arg);
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!leaf || X509_digest(leaf, EVP_sha256(), digest, &length) != 1)
            return self.Fail(EIdTlsError::OtherCheck, "no server certificate", store);
        // Noted before either check, so a refusal by pin or by chain can name the certificate.
        self.subject = SubjectText(leaf);
        self.fingerprint = DigestText(digest, length);
        // With a pin, X509_verify_cert is not called: issuer, dates and host name play no part.
        if (!self.pin.empty()) {
            if (length == self.pin.size() && std::memcmp(digest, self.pin.data(), length) == 0)
                return 1;
            return self.Fail(EIdTlsError::Pin, "certificate does not match the pinned fingerprint", store);
        }
        // Also checks the host name or address, which the constructor put into the parameters this
        // store context inherits.
        if (X509_verify_cert(store) == 1)
            return 1;
        const int error = X509_STORE_CTX_get_error(store);
        return self.Fail(CheckOf(error), LocaleToSjis(X509_verify_cert_error_string(error)), store);
    }
    // Returns 0, the refusal Verify passes on to OpenSSL. The error is set only where none stands,
    // as after a pin mismatch, so a more exact code from the chain check is kept.
    int Fail(EIdTlsError::CertCheck what, const std::string& text, X509_STORE_CTX* store)
    {
        verifyFailed = true;
        check = what;
        checkText = text;
        if (X509_STORE_CTX_get_error(store) == X509_V_OK)
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }

    [[noreturn]] void ThrowFailure(int sslError)
    {
        // Tested first, because a refused certificate also surfaces as a plain handshake error,
        // which would hide the reason.
        if (verifyFailed) {
            EIdTlsError e(EIdTlsError::Certificate, "TLS certificate check failed: " + checkText);
            e.Check = check;
            e.Subject = subject;
            e.Fingerprint = fingerprint;
            throw e;
        }
        if (sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
            throw EIdTlsError(EIdTlsError::Closed, "Connection closed during the TLS handshake.");
        throw EIdTlsError(EIdTlsError::Handshake, "TLS handshake failed: " + OpenSslReason());
    }
};

// A throw in here still destroys impl_, which frees whatever was created by then.
TlsChannel::TlsChannel(int fd, const std::string& host, const TIdTlsOptions& options) : impl_(std::make_unique<Impl>())
{
    ERR_clear_error();
    Impl& t = *impl_;
    t.pin = options.Fingerprint;
    t.ctx = SSL_CTX_new(TLS_client_method());
    if (!t.ctx)
        throw EIdTlsError(EIdTlsError::Setup, "TLS is not available: " + OpenSslReason());
    SSL_CTX_set_min_proto_version(t.ctx, TLS1_2_VERSION);
    // POP3 frames its own data; a missing close_notify is an ordinary close.
    SSL_CTX_set_options(t.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The CA file is loaded into this same store, so its certificates add to the system's instead
    // of replacing them.
    SSL_CTX_set_default_verify_paths(t.ctx);
    if (!options.CaFile.empty()) {
        if (const std::string why = LoadCaFile(SSL_CTX_get_cert_store(t.ctx), options.CaFile); !why.empty())
            throw EIdTlsError(EIdTlsError::Setup, "Cannot load the CA file: " + why);
        // The file may hold the server's own certificate rather than a root.
        X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(t.ctx), X509_V_FLAG_PARTIAL_CHAIN);
    }
    // With SSL_VERIFY_PEER, a 0 from Verify ends the handshake.
    SSL_CTX_set_verify(t.ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(t.ctx, &Impl::Verify, &t);
    // OpenSSL writes to the socket with plain write(): a server that resets
    // the connection would raise SIGPIPE and end the program. The write's
    // EPIPE is reported as a failure like any other.
    static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeIgnored;
    // SSL_new copies options, verify mode and parameters from the context, so they are set before
    // it; the host name belongs to this one session and follows.
    t.ssl = SSL_new(t.ctx);
    if (!t.ssl || SSL_set_fd(t.ssl, fd) != 1)
        throw EIdTlsError(EIdTlsError::Setup, "TLS is not available: " + OpenSslReason());
    const std::string name = NameToCheck(host);
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // carries host names only.
    if (IsIpLiteral(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t.ssl), name.c_str());
    } else {
        SSL_set_tlsext_host_name(t.ssl, name.c_str());
        // A wildcard has to be a whole label: "*.example" can match, "p*.example" cannot.
        SSL_set_hostflags(t.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(t.ssl, name.c_str());
    }
    SSL_set_connect_state(t.ssl);
}

TlsChannel::~TlsChannel() = default;

// One step of the handshake. On Read or Write the caller waits until the socket is ready that way
// and calls again.
TlsChannel::Want TlsChannel::Handshake()
{
    ERR_clear_error();
    const int r = SSL_connect(impl_->ssl);
    if (r == 1)
        return Want::Nothing;
    const int error = SSL_get_error(impl_->ssl, r);
    if (error == SSL_ERROR_WANT_READ)
        return Want::Read;
    if (error == SSL_ERROR_WANT_WRITE)
        return Want::Write;
    impl_->ThrowFailure(error);
}

namespace {

// Shared ending of Read and Write: the byte count on success, 0 when the peer closed the session
// in order, -1 with want set when the socket must be waited for, -2 with sysError set when a
// system call failed. Anything else throws.
long Outcome(SSL* ssl, int r, std::size_t done, TlsChannel::Want& want, int& sysError)
{
    if (r == 1)
        return static_cast<long>(done);
    // Saved at once, since later library calls may overwrite it.
    const int saved = errno;
    const int error = SSL_get_error(ssl, r);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        want = TlsChannel::Want::Read;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        want = TlsChannel::Want::Write;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            // errno can still be 0 here, and EPIPE then stands in, so that -2 comes with a nonzero
            // code.
            sysError = saved != 0 ? saved : EPIPE;
            return -2;
        }
        [[fallthrough]];
    default:
        throw EIdTlsError(EIdTlsError::Handshake, "TLS protocol error: " + OpenSslReason());
    }
}

}  // namespace

// want may come back as Write even for a read, because TLS has messages of its own to send.
long TlsChannel::Read(char* buf, std::size_t size, Want& want, int& sysError)
{
    ERR_clear_error();
    // Lets Outcome tell an error of this call from a stale one.
    errno = 0;
    std::size_t got = 0;
    const int r = SSL_read_ex(impl_->ssl, buf, size, &got);
    return Outcome(impl_->ssl, r, got, want, sysError);
}

// After -1, OpenSSL expects the same buffer and size again. Partial writes are not enabled, so a
// success covers all size bytes.
long TlsChannel::Write(const char* buf, std::size_t size, Want& want, int& sysError)
{
    ERR_clear_error();
    errno = 0;
    std::size_t put = 0;
    const int r = SSL_write_ex(impl_->ssl, buf, size, &put);
    return Outcome(impl_->ssl, r, put, want, sysError);
}
